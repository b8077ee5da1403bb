import '@fortawesome/fontawesome-svg-core/styles.css'
import './styles/base.css'
import { startApp } from './startApp'

// Generated sheets (web fonts, country flags) join the one style sheet when they are present.
import.meta.glob('./styles/{fonts,flags}.css', { eager: true })

void startApp()

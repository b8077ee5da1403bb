import '@fortawesome/fontawesome-svg-core/styles.css'
import './styles/base.css'
// The fonts are global; the flag sheet is not imported here: it belongs to FlagIcon alone.
import './styles/fonts.css'
import { startApp } from './startApp'

void startApp()

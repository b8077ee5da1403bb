import { createApp, type App as VueApp } from 'vue'
import App from '@/App.vue'
import FlagIcon from '@/components/FlagIcon.vue'
import { tooltip } from '@/directives/tooltip'
import { IconComponent, registerIcons } from '@/icons'
import { createAppRouter } from '@/router'
import { i18n, initLanguage } from '@/settings'
import { createSession, sessionKey } from '@/session'

/** The interface's entry: the language first (it opens the settings store), then the application. */
export async function startApp(mountPoint: string | Element = '#app', router = createAppRouter()): Promise<VueApp> {
  // Without a language to restore the interface comes up in English, the language it starts in.
  try {
    await initLanguage()
  } catch (error) {
    console.error('Failed to restore the language:', error)
  }
  registerIcons()
  const app = createApp(App)
  app.provide(sessionKey, createSession())
  app.component('FlagIcon', FlagIcon)
  app.use(i18n)
  app.use(router)
  app.directive('tooltip', tooltip)
  app.component('font-awesome-icon', IconComponent)
  app.mount(mountPoint)
  return app
}

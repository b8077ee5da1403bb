import { inject, ref, type InjectionKey, type Ref } from 'vue'

/**
 * What the interface keeps from its loading until it is unloaded, whatever page is shown. One per
 * application: startApp provides it, and every component of the application reads the same one; a component
 * mounted on its own (in a test) is given one of its own.
 */
export interface Session {
  /** The last answer of the connectivity poll; true until the first probe has answered. */
  readonly isOnline: Ref<boolean>
  /** Set by the first useNetworkStatus call, which starts the one poll. */
  pollStarted: boolean
  /** A download attempt has ended since the interface was loaded; nothing clears it. */
  downloadFinished: boolean
  /** Every side-bar item is shown disabled and ignores clicks and keys while it is true. */
  readonly sidebarDisabled: Ref<boolean>
}

export const sessionKey: InjectionKey<Session> = Symbol('session')

export function createSession(): Session {
  return { isOnline: ref(true), pollStarted: false, downloadFinished: false, sidebarDisabled: ref(false) }
}

/** The session of the application the calling component belongs to; for a component's set-up. */
export function useSession(): Session {
  const session = inject(sessionKey, null)
  if (!session) throw new Error('no session: the application provides one (startApp)')
  return session
}

import type { Ref } from 'vue'
import { invoke } from '@/native'
import { useSession, type Session } from '@/session'

/** Probes the connection at once and then every `period` ms into `isOnline`, until the page unloads. */
export function startConnectivityPoll(isOnline: Ref<boolean>, period: number): void {
  const probe = () => {
    invoke('has_internet_access', {}).then(
      (answer) => {
        isOnline.value = answer
      },
      () => {
        isOnline.value = false
      },
    )
  }
  probe()
  const timer = setInterval(probe, period)
  window.addEventListener('beforeunload', () => clearInterval(timer), { once: true })
}

/** The session's online flag; the first call starts the one poll, whose period later calls cannot change. */
export function useNetworkStatus(period = 5000, session: Session = useSession()) {
  if (!session.pollStarted) {
    session.pollStarted = true
    startConnectivityPoll(session.isOnline, period)
  }
  return { isOnline: session.isOnline }
}

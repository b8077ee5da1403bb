import { ref } from 'vue'
import { invoke } from '@/native'

const isOnline = ref(true)
let pollStarted = false

/** Probes the connection at once and then every `period` ms, until the page unloads. */
export function startConnectivityPoll(period: number): void {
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

/** The shared online flag; the first call starts the one poll, whose period later calls cannot change. */
export function useNetworkStatus(period = 5000) {
  if (!pollStarted) {
    pollStarted = true
    startConnectivityPoll(period)
  }
  return { isOnline }
}

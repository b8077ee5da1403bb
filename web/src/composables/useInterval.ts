import { onBeforeUnmount, onMounted } from 'vue'

/** Calls `fn` every `period` ms while the calling component is mounted; its result is not awaited. */
export function useInterval(fn: () => unknown, period = 300000): void {
  let timer: ReturnType<typeof setInterval> | undefined
  onMounted(() => {
    timer = setInterval(() => {
      fn()
    }, period)
  })
  onBeforeUnmount(() => {
    if (timer !== undefined) clearInterval(timer)
  })
}

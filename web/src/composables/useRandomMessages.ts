import { onBeforeUnmount, onMounted, ref } from 'vue'
import { invoke } from '@/native'

/** Tagline keys from the native side, moved on every `period` ms while the calling component is mounted. */
export function useRandomMessages(period = 7000) {
  const messages = ref<string[]>([])
  const currentMessage = ref('')
  let position = 0
  let timer: ReturnType<typeof setInterval> | undefined
  let unmounted = false

  onMounted(async () => {
    try {
      const answer = await invoke('get_random_messages', {})
      messages.value = answer
      currentMessage.value = answer[0] ?? ''
    } catch (error) {
      console.error('Failed to load messages:', error)
    }
    // The load may settle after the component is gone; a timer started then would never be stopped.
    if (unmounted) return
    timer = setInterval(() => {
      const list = messages.value
      if (list.length === 0) return
      position = (position + 1) % list.length
      currentMessage.value = list[position] ?? ''
    }, period)
  })

  onBeforeUnmount(() => {
    unmounted = true
    if (timer !== undefined) clearInterval(timer)
  })

  return { currentMessage, messages }
}

import { onBeforeUnmount, onMounted } from 'vue'

function isEditable(target: EventTarget | null): boolean {
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return true
  if (!(target instanceof HTMLElement)) return false
  return target.isContentEditable || target.getAttribute('contenteditable') === 'true' ||
    target.getAttribute('contenteditable') === ''
}

function onContextMenu(event: MouseEvent): void {
  if (!isEditable(event.target)) event.preventDefault()
}

// The page is the whole application: a reload would drop the running download and every state with it.
function onKeyDown(event: KeyboardEvent): void {
  if (event.key === 'F5') event.preventDefault()
}

/** Blocks the browser's context menu (outside text fields) and F5 while the calling component is mounted. */
export function useInputGuard(): void {
  onMounted(() => {
    window.addEventListener('contextmenu', onContextMenu)
    window.addEventListener('keydown', onKeyDown)
  })
  onBeforeUnmount(() => {
    window.removeEventListener('contextmenu', onContextMenu)
    window.removeEventListener('keydown', onKeyDown)
  })
}

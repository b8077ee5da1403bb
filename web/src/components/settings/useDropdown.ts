import { nextTick, onBeforeUnmount, onMounted, ref, type CSSProperties, type Ref } from 'vue'

/**
 * Open state, placement and dismissal shared by the settings drop-downs. The menu is rendered into the
 * document body (so that no ancestor clips it) and placed under the selector's root once per opening.
 */
export function useDropdown(root: Ref<HTMLElement | null>, menu: Ref<HTMLElement | null>) {
  const open = ref(false)
  const menuStyle = ref<CSSProperties>({})

  async function show(): Promise<void> {
    open.value = true
    await nextTick()
    const rect = root.value?.getBoundingClientRect()
    if (rect) {
      menuStyle.value = {
        position: 'absolute',
        top: `${rect.bottom + window.scrollY}px`,
        left: `${rect.left + window.scrollX}px`,
        width: `${rect.width}px`,
        zIndex: '9999',
      }
    }
    await nextTick()
    menu.value?.focus()
  }

  function close(): void {
    open.value = false
  }

  function toggle(): void {
    if (open.value) close()
    else void show()
  }

  // The menu lives outside the root in the document, but it is part of the selector: a click in it is no
  // click outside.
  function onDocumentClick(event: MouseEvent): void {
    if (!open.value) return
    const target = event.target
    if (!(target instanceof Node)) return
    if (root.value?.contains(target) || menu.value?.contains(target)) return
    close()
  }

  onMounted(() => document.addEventListener('click', onDocumentClick))
  onBeforeUnmount(() => document.removeEventListener('click', onDocumentClick))

  return { open, menuStyle, toggle, close }
}

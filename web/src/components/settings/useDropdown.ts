import { nextTick, onBeforeUnmount, onMounted, ref, withKeys, withModifiers, type CSSProperties, type Ref } from 'vue'

// Enter and Space act like a click and do nothing else (no scrolling, no form submission). What the action
// returns goes back to Vue, so that a rejected promise reaches the app's error handler.
function onPress(action: () => unknown) {
  return withKeys(withModifiers(() => action(), ['prevent']), ['enter', 'space'])
}

/**
 * Open state, placement, keyboard handling and dismissal shared by the settings drop-downs. The menu is
 * rendered into the document body (so that no ancestor clips it) and placed under the selector's root once
 * per opening; `toggleButton` is the button that opens it.
 */
export function useDropdown(
  root: Ref<HTMLElement | null>,
  menu: Ref<HTMLElement | null>,
  toggleButton: Ref<HTMLElement | null>,
) {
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

  // The focus is in the menu, which goes away on closing: left there, it would fall back to the start of the
  // document. It goes back to the toggle first, as a list box leaves it.
  function dismiss(): void {
    toggleButton.value?.focus()
    close()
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

  // Bound with v-on on the toggle button, the menu list and each of its options.
  const toggleListeners = { click: toggle, keydown: onPress(toggle) }
  const menuListeners = { keydown: withKeys(dismiss, ['esc']) }
  // A press rather than a click: the choice is made before the toggle loses focus.
  function optionListeners(choose: () => unknown) {
    return { mousedown: withModifiers(() => choose(), ['prevent']), keydown: onPress(choose) }
  }

  return { open, menuStyle, toggle, close, toggleListeners, menuListeners, optionListeners }
}

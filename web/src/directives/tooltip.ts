import type { Directive } from 'vue'

interface TooltipState {
  box: HTMLDivElement
  enter: (event: MouseEvent) => void
  move: (event: MouseEvent) => void
  leave: () => void
}

const states = new WeakMap<HTMLElement, TooltipState>()

function place(box: HTMLElement, event: MouseEvent): void {
  box.style.left = `${event.pageX + 10}px`
  box.style.top = `${event.pageY - 10}px`
}

/** A small text box that follows the pointer over the element. */
export const tooltip: Directive<HTMLElement, unknown> = {
  mounted(el, binding) {
    const box = document.createElement('div')
    box.className = 'v-tooltip'
    box.textContent = String(binding.value ?? '')
    document.body.appendChild(box)
    const state: TooltipState = {
      box,
      enter: (event) => {
        box.style.display = 'block'
        place(box, event)
      },
      move: (event) => place(box, event),
      leave: () => {
        box.style.display = 'none'
      },
    }
    el.addEventListener('mouseenter', state.enter)
    el.addEventListener('mousemove', state.move)
    el.addEventListener('mouseleave', state.leave)
    states.set(el, state)
  },
  updated(el, binding) {
    const state = states.get(el)
    if (state) state.box.textContent = String(binding.value ?? '')
  },
  unmounted(el) {
    const state = states.get(el)
    if (!state) return
    el.removeEventListener('mouseenter', state.enter)
    el.removeEventListener('mousemove', state.move)
    el.removeEventListener('mouseleave', state.leave)
    state.box.remove()
    states.delete(el)
  },
}

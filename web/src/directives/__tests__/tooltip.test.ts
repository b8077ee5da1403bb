import { describe, expect, it } from 'vitest'
import { defineComponent, h, ref, withDirectives } from 'vue'
import { mount } from '@vue/test-utils'
import { tooltip } from '@/directives/tooltip'

describe('tooltip directive', () => {
  it('shows a box 10 px right of and above the pointer, follows it, updates and goes away', async () => {
    const text = ref('Hello')
    const shown = ref(true)
    const wrapper = mount(defineComponent({
      setup: () => () => (shown.value ? withDirectives(h('span', { class: 'target' }, 'x'), [[tooltip, text.value]]) : null),
    }), { attachTo: document.body })
    const box = () => document.querySelector<HTMLElement>('body > .v-tooltip')
    expect(box()?.textContent).toBe('Hello')

    const target = wrapper.find('.target').element
    target.dispatchEvent(new MouseEvent('mouseenter', { clientX: 100, clientY: 50 }))
    expect([box()!.style.display, box()!.style.left, box()!.style.top]).toEqual(['block', '110px', '40px'])
    target.dispatchEvent(new MouseEvent('mousemove', { clientX: 120, clientY: 80 }))
    expect([box()!.style.left, box()!.style.top]).toEqual(['130px', '70px'])
    target.dispatchEvent(new MouseEvent('mouseleave'))
    expect(box()!.style.display).toBe('none')

    text.value = 'Bye'
    await wrapper.vm.$nextTick()
    expect(box()!.textContent).toBe('Bye')

    shown.value = false
    await wrapper.vm.$nextTick()
    expect(box()).toBeNull()
    wrapper.unmount()
  })
})

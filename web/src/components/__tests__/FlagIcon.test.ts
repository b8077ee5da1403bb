import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import FlagIcon from '@/components/FlagIcon.vue'

describe('FlagIcon', () => {
  it.each<[string, Record<string, unknown>, string[], string | undefined, string]>([
    ['a plain flag', { code: 'GB' }, ['fi', 'fi-gb'], undefined, 'United Kingdom'],
    ['a circle of 24 px', { code: 'fr', circle: true, size: 24 }, ['fi', 'fi-fr', 'fis', 'round'], '24px', 'France'],
    ['a square with a fixed title', { code: 'fr', square: true, title: 'Français' }, ['fi', 'fi-fr', 'fis'], undefined, 'Français'],
    ['a title made from the region name', { code: 'gb', title: (n: string) => `Flag of ${n}` }, ['fi', 'fi-gb'], undefined,
      'Flag of United Kingdom'],
    ['an empty title', { code: 'fr', title: '' }, ['fi', 'fi-fr'], undefined, 'France'],
    ['an unknown region', { code: 'zz9' }, ['fi', 'fi-zz9'], undefined, 'Unknown'],
  ])('%s', (_case, props, classes, fontSize, title) => {
    const wrapper = mount(FlagIcon, { props: props as { code: string } })
    expect(wrapper.classes()).toEqual(classes)
    expect((wrapper.element as HTMLElement).style.fontSize || undefined).toBe(fontSize)
    expect(wrapper.attributes('title')).toBe(title)
  })
})

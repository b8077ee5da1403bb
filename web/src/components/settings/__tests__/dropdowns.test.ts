import { afterEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { fake } from '@/test/fakeNative'
import LanguageSelector from '@/components/settings/LanguageSelector.vue'
import ResolutionSelector from '@/components/settings/ResolutionSelector.vue'
import { i18n, useLanguage, useResolution } from '@/settings'

const { language } = useLanguage()
const { resolution } = useResolution()
let mounted: VueWrapper | undefined

afterEach(() => {
  mounted?.unmount()
  mounted = undefined
  document.body.innerHTML = ''
  language.value = 'en'
  resolution.value = 2
  i18n.global.locale.value = 'en'
})

const selectors = [
  { name: 'LanguageSelector', component: LanguageSelector, prefix: 'language-dropdown' },
  { name: 'ResolutionSelector', component: ResolutionSelector, prefix: 'resolution-dropdown' },
]

function mountSelector(component: unknown, errors: unknown[] = []) {
  mounted = mount(component as typeof LanguageSelector, {
    attachTo: document.body,
    global: { plugins: [i18n], config: { errorHandler: (error) => void errors.push(error) } },
  })
  return mounted
}

const menuOf = (prefix: string) => document.querySelector<HTMLElement>(`body > .${prefix}-menu`)
const rowsOf = (prefix: string) => [...document.querySelectorAll<HTMLElement>(`body > .${prefix}-menu li`)]
const settle = async () => {
  await flushPromises()
  await nextTick()
}

describe.each(selectors)('$name drop-down', ({ component, prefix }) => {
  it.each([
    { how: 'a click', act: (el: HTMLElement) => el.click() },
    { how: 'Enter', act: (el: HTMLElement) => key(el, 'Enter') },
    { how: 'Space', act: (el: HTMLElement) => key(el, ' ') },
  ])('opens and closes with $how, into the body, focused, with the chevron turned', async ({ act }) => {
    const wrapper = mountSelector(component)
    const toggle = wrapper.get<HTMLButtonElement>(`.${prefix}-toggle`).element
    const chevron = () => wrapper.get<SVGElement>('.chevron').element.style.transform
    expect([toggle.type, toggle.tabIndex, toggle.getAttribute('aria-expanded')]).toEqual(['button', 0, 'false'])
    expect(chevron()).toBe('rotate(0deg)')

    act(toggle)
    await settle()
    const menu = menuOf(prefix)
    expect(menu).not.toBeNull()
    expect(wrapper.element.contains(menu)).toBe(false)
    expect(document.activeElement).toBe(menu)
    expect(toggle.getAttribute('aria-expanded')).toBe('true')
    expect(chevron()).toBe('rotate(180deg)')

    act(toggle)
    await settle()
    expect(menuOf(prefix)).toBeNull()
    expect(toggle.getAttribute('aria-expanded')).toBe('false')
    expect(chevron()).toBe('rotate(0deg)')
  })

  it('suppresses the default action of Enter and Space on the toggle, so the button does not click as well', () => {
    const wrapper = mountSelector(component)
    const toggle = wrapper.get(`.${prefix}-toggle`).element as HTMLElement
    expect([key(toggle, 'Enter'), key(toggle, ' '), key(toggle, 'a')]).toEqual([true, true, false])
  })

  it('places the menu under the root, page scroll included, measured at each opening', async () => {
    const wrapper = mountSelector(component)
    const root = wrapper.element as HTMLElement
    vi.spyOn(root, 'getBoundingClientRect').mockReturnValue(new DOMRect(300, 100, 150, 40))
    window.scrollX = 7
    window.scrollY = 20
    try {
      await wrapper.get(`.${prefix}-toggle`).trigger('click')
      await settle()
      const style = menuOf(prefix)!.style
      expect([style.position, style.top, style.left, style.width, style.zIndex]).toEqual(['absolute', '160px', '307px', '150px', '9999'])

      await wrapper.get(`.${prefix}-toggle`).trigger('click')
      vi.spyOn(root, 'getBoundingClientRect').mockReturnValue(new DOMRect(10, 50, 150, 40))
      await wrapper.get(`.${prefix}-toggle`).trigger('click')
      await settle()
      expect(menuOf(prefix)!.style.top).toBe('110px')
    } finally {
      window.scrollX = 0
      window.scrollY = 0
    }
  })

  it('closes without a choice on Escape and on a click outside, but not on a click inside its menu', async () => {
    const outside = document.body.appendChild(document.createElement('div'))
    const wrapper = mountSelector(component)
    const toggle = wrapper.get(`.${prefix}-toggle`).element
    const open = async () => {
      await wrapper.get(`.${prefix}-toggle`).trigger('click')
      await settle()
    }

    // Escape on the list or on one of its rows leaves the focus on the toggle.
    for (const target of [() => menuOf(prefix)!, () => rowsOf(prefix)[1]!]) {
      await open()
      target().focus()
      key(target(), 'Escape')
      await settle()
      expect(menuOf(prefix)).toBeNull()
      expect(document.activeElement).toBe(toggle)
    }

    await open()
    menuOf(prefix)!.click()
    await settle()
    expect(menuOf(prefix)).not.toBeNull()
    outside.click()
    await settle()
    expect(menuOf(prefix)).toBeNull()

    expect(fake.callsOf('plugin:store|set')).toEqual([])
    expect(fake.callsOf('update_in_gameopts')).toEqual([])
  })
})

function key(el: HTMLElement, name: string): boolean {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true })
  el.dispatchEvent(event)
  return event.defaultPrevented
}

function mouseDown(el: HTMLElement): boolean {
  const event = new MouseEvent('mousedown', { bubbles: true, cancelable: true })
  el.dispatchEvent(event)
  return event.defaultPrevented
}

const choices = [
  { how: 'a mouse-down', act: mouseDown },
  { how: 'Enter', act: (el: HTMLElement) => key(el, 'Enter') },
  { how: 'Space', act: (el: HTMLElement) => key(el, ' ') },
]

describe('LanguageSelector', () => {
  it.each([
    { code: 'en', flag: 'fi-gb', text: 'English', rows: ['English', 'French'] },
    { code: 'fr', flag: 'fi-fr', text: 'Français', rows: ['Anglais', 'Français'] },
    { code: 'de', flag: 'fi-gb', text: 'English', rows: ['English', 'French'] },
  ])('shows the flag and name of $code, in the interface language, on the toggle', async ({ code, flag, text, rows }) => {
    language.value = code
    if (code === 'fr') i18n.global.locale.value = 'fr'
    const wrapper = mountSelector(LanguageSelector)
    const toggle = wrapper.get('.language-dropdown-toggle')
    expect(toggle.get('.fi').classes()).toContain(flag)
    expect(toggle.text()).toBe(text)
    await toggle.trigger('click')
    await settle()
    expect(rowsOf('language-dropdown').map((r) => r.textContent)).toEqual(rows)
    expect(rowsOf('language-dropdown').map((r) => r.classList.contains('active'))).toEqual([code === 'fr' ? false : true, code === 'fr'])
    expect(rowsOf('language-dropdown').map((r) => r.getAttribute('aria-selected'))).toEqual(
      [code === 'fr' ? 'false' : 'true', code === 'fr' ? 'true' : 'false'],
    )
  })

  it.each(choices)('on $how closes at once, without waiting for the language to be stored, and drops the focus', async ({ act }) => {
    // A store that already holds settings, so that only the choice is written; the write never answers.
    fake.store.set('language', 'en')
    fake.handle('plugin:store|set', () => new Promise(() => {}))
    const wrapper = mountSelector(LanguageSelector)
    await wrapper.get('.language-dropdown-toggle').trigger('click')
    await settle()
    const french = rowsOf('language-dropdown')[1]!
    french.focus()

    expect(act(french)).toBe(true)
    await nextTick()
    expect(menuOf('language-dropdown')).toBeNull()
    expect(document.activeElement).toBe(document.body)
    expect(wrapper.get('.language-dropdown-toggle').text()).toBe('Français')
    expect(wrapper.get('.language-dropdown-toggle .fi').classes()).toContain('fi-fr')
    expect(i18n.global.locale.value).toBe('fr')
    await flushPromises()
    expect(fake.callsOf('plugin:store|set')).toEqual([{ rid: 1, key: 'language', value: 'fr' }])
    expect(fake.callsOf('update_in_gameopts')).toEqual([])
  })
})

describe('ResolutionSelector', () => {
  it.each([
    { value: 3, toggle: '960x540', active: [false, false, true] },
    { value: 7, toggle: 'Unknown', active: [false, false, false] },
  ])('shows $toggle for the value $value and marks its row', async ({ value, toggle, active }) => {
    resolution.value = value
    const wrapper = mountSelector(ResolutionSelector)
    expect(wrapper.get('.resolution-dropdown-toggle').text()).toBe(toggle)
    await wrapper.get('.resolution-dropdown-toggle').trigger('click')
    await settle()
    expect(rowsOf('resolution-dropdown').map((r) => r.textContent)).toEqual(['320x240', '640x480', '960x540'])
    expect(rowsOf('resolution-dropdown').map((r) => r.classList.contains('active'))).toEqual(active)
  })

  it.each(choices)('on $how waits for the choice to be stored and sent, then closes', async ({ act }) => {
    let answer: (value: null) => void = () => {}
    fake.handle('update_in_gameopts', () => new Promise((done) => (answer = done)))
    const wrapper = mountSelector(ResolutionSelector)
    await wrapper.get('.resolution-dropdown-toggle').trigger('click')
    await settle()

    expect(act(rowsOf('resolution-dropdown')[2]!)).toBe(true)
    await settle()
    expect(wrapper.get('.resolution-dropdown-toggle').text()).toBe('960x540')
    expect(menuOf('resolution-dropdown')).not.toBeNull()
    expect(fake.callsOf('update_in_gameopts')).toEqual([
      { destDir: '/home/player/.local/share/com.vantorlix-launcher.app', key: 'scale', value: '3', overwrite: true },
    ])

    answer(null)
    await settle()
    expect(menuOf('resolution-dropdown')).toBeNull()
    expect(fake.store.get('resolution')).toBe(3)
  })

  it('stays open when the store refuses the choice, and lets the failure through', async () => {
    fake.fail('plugin:store|set', 'store is read-only')
    const errors: unknown[] = []
    const wrapper = mountSelector(ResolutionSelector, errors)
    await wrapper.get('.resolution-dropdown-toggle').trigger('click')
    await settle()
    mouseDown(rowsOf('resolution-dropdown')[0]!)
    await settle()
    expect(errors).toEqual(['store is read-only'])
    expect(menuOf('resolution-dropdown')).not.toBeNull()
    expect(fake.callsOf('update_in_gameopts')).toEqual([])
  })
})

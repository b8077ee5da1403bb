import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createI18n } from 'vue-i18n'
import { fake } from '@/test/fakeNative'
import SettingsLayout from '@/pages/SettingsLayout.vue'
import AboutSettings from '@/pages/settings/AboutSettings.vue'
import { i18n } from '@/settings'
import { messages } from '@/i18n'
import { IconComponent } from '@/icons'

const global = { plugins: [i18n], components: { 'font-awesome-icon': IconComponent } }

afterEach(() => {
  i18n.global.locale.value = 'en'
  document.body.innerHTML = ''
})

describe('SettingsLayout', () => {
  it('starts at General, shows the launcher version and re-sends the stored resolution once', async () => {
    fake.store.set('resolution', 3)
    const wrapper = mount(SettingsLayout, { global })
    expect(wrapper.get('.version-badge').text()).toBe('Launcher version:')
    await flushPromises()

    expect(wrapper.get('.page-container').classes()).toEqual(expect.arrayContaining(['game-background', 'no-padding']))
    expect(wrapper.findAll('.settings-sidebar li').map((li) => [li.text(), li.classes('active')])).toEqual([
      ['General', true],
      ['About', false],
    ])
    expect(wrapper.find('.settings-content-scroll .settings-general').exists()).toBe(true)
    expect(wrapper.get('.footer-column .version-badge .setting-footer-text').text()).toBe('Launcher version: 0.3.1')
    expect(wrapper.get('.setting-footer-number').text()).toBe('0.3.1')
    expect(fake.callsOf('plugin:app|version')).toHaveLength(1)
    expect(fake.callsOf('update_in_gameopts').map(({ key, value, overwrite }) => ({ key, value, overwrite }))).toEqual([
      { key: 'scale', value: '3', overwrite: false },
    ])
    wrapper.unmount()
  })

  it.each([
    { how: 'a click', act: (el: HTMLElement) => el.click() },
    { how: 'Enter', act: (el: HTMLElement) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' })) },
  ])('switches sections on $how, dropping the one it leaves, and starts at General again next time', async ({ act }) => {
    const wrapper = mount(SettingsLayout, { global })
    await flushPromises()
    const entries = () => wrapper.findAll<HTMLElement>('.settings-sidebar li')
    expect(entries().map((li) => li.element.tabIndex)).toEqual([0, 0])

    act(entries()[1]!.element)
    await flushPromises()
    expect(wrapper.find('.settings-general').exists()).toBe(false)
    expect(wrapper.find('.about-section').exists()).toBe(true)
    expect(entries()[1]!.classes()).toContain('active')

    act(entries()[0]!.element)
    await flushPromises()
    expect(wrapper.find('.about-section').exists()).toBe(false)
    expect(wrapper.find('.settings-general').exists()).toBe(true)

    act(entries()[1]!.element)
    await flushPromises()
    wrapper.unmount()
    const again = mount(SettingsLayout, { global })
    await flushPromises()
    expect(again.find('.settings-general').exists()).toBe(true)
    again.unmount()
  })
})

describe('AboutSettings', () => {
  function paragraphsOf(wrapper: ReturnType<typeof mount>) {
    return [...wrapper.get('.about-paragraph').element.children].map((n) => (n.tagName === 'BR' ? '<br>' : n.textContent))
  }

  it('splits the about text at blank lines only, with two breaks between paragraphs and none after the last', () => {
    const local = createI18n({
      legacy: false,
      locale: 'en',
      messages: { en: { about_text: { sectionLabel: 'About us', paragraphs: 'One\n\nTwo\nlines\n\n\nThree' } } },
    })
    const wrapper = mount(AboutSettings, { global: { plugins: [local] } })
    expect(wrapper.get('.about-section > label.section-label').text()).toBe('About us')
    expect(wrapper.get('.about-subsection > h3.subsection-title').text()).toBe('')
    expect(paragraphsOf(wrapper)).toEqual(['One', '<br>', '<br>', 'Two\nlines', '<br>', '<br>', '\nThree'])
  })

  it.each(['en', 'fr'] as const)('shows the %s about text as it stands when the section is created', (locale) => {
    i18n.global.locale.value = locale
    const wrapper = mount(AboutSettings, { global })
    const texts = paragraphsOf(wrapper).filter((t) => t !== '<br>')
    expect(texts.join('\n\n')).toBe(messages[locale].about_text.paragraphs)
    expect(texts).toHaveLength(5)

    i18n.global.locale.value = locale === 'en' ? 'fr' : 'en'
    expect(paragraphsOf(wrapper).filter((t) => t !== '<br>')).toEqual(texts)
  })
})

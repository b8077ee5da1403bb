import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, type Router } from 'vue-router'
import { fake } from '@/test/fakeNative'
import SideBar from '@/components/SideBar.vue'
import TitleBar from '@/components/TitleBar.vue'
import PageBuilder from '@/components/PageBuilder.vue'
import Button from '@/components/Button.vue'
import { i18n } from '@/i18n'
import { faDiscord } from '@fortawesome/free-brands-svg-icons'
import { faDownload, faGear } from '@fortawesome/free-solid-svg-icons'
import { IconComponent, registerIcons } from '@/icons'
import { createAppRouter } from '@/router'
import { createSession, sessionKey, type Session } from '@/session'

registerIcons()
const icon = { 'font-awesome-icon': IconComponent }

afterEach(() => {
  i18n.global.locale.value = 'en'
})

describe('side bar', () => {
  let router: Router
  let session: Session

  beforeEach(async () => {
    router = createAppRouter(createMemoryHistory())
    session = createSession()
    await router.push('/')
  })

  function mountSideBar() {
    return mount(SideBar, {
      global: { plugins: [router, i18n], components: icon, provide: { [sessionKey as symbol]: session } },
    })
  }
  const items = (wrapper: ReturnType<typeof mountSideBar>) => wrapper.findAll('.icon-wrapper')

  it('shows the app group, a divider and the social group, with translated tooltips', () => {
    const wrapper = mountSideBar()
    expect(wrapper.findAll('.sidebar-container > div').map((d) => d.classes()[0])).toEqual(['top-icons', 'divider', 'middle-icons'])
    expect(items(wrapper).map((i) => i.attributes('title'))).toEqual(['Game', 'Settings', 'Discord', 'instagram', 'Twitter', 'tiktok'])
    expect(items(wrapper)[0]!.classes()).toEqual(['icon-wrapper', 'selected'])
    // One drawing per item: "cog" is found through the gear's second name.
    expect(wrapper.findAll('.icon-wrapper svg path')).toHaveLength(6)
  })

  it('selects a page item on click and goes to its page; a second click does nothing', async () => {
    const wrapper = mountSideBar()
    const push = vi.spyOn(router, 'push')
    await items(wrapper)[1]!.trigger('click')
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/settings')
    expect(items(wrapper)[1]!.classes()).toContain('selected')
    expect(items(wrapper)[0]!.classes()).not.toContain('selected')

    await items(wrapper)[1]!.trigger('click')
    await items(wrapper)[0]!.trigger('click')
    await flushPromises()
    expect(push.mock.calls).toEqual([['/settings'], ['/']])
    expect(router.currentRoute.value.path).toBe('/')
  })

  it('opens a link item outside and leaves the selection and the page as they were', async () => {
    const wrapper = mountSideBar()
    for (const index of [2, 3, 4, 5]) await items(wrapper)[index]!.trigger('click')
    await flushPromises()
    const urls = fake.callsOf('plugin:opener|open_url').map((a) => String(a.url))
    expect(urls).toHaveLength(4)
    expect(urls.every((url) => url.startsWith('https://'))).toBe(true)
    expect(urls[0]).toContain('discord')
    expect(items(wrapper)[0]!.classes()).toContain('selected')
    expect(router.currentRoute.value.path).toBe('/')
  })

  it('takes Enter and Space as a click, once per press however long the key is held', async () => {
    const wrapper = mountSideBar()
    expect(items(wrapper).map((i) => [i.attributes('role'), i.attributes('tabindex')])).toEqual([
      ...Array(2).fill(['button', '0']),
      ...Array(4).fill(['link', '0']),
    ])
    await items(wrapper)[1]!.trigger('keydown', { key: ' ' })
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/settings')
    await items(wrapper)[0]!.trigger('keydown', { key: 'Enter' })
    await flushPromises()
    expect(router.currentRoute.value.path).toBe('/')

    for (const repeat of [false, true, true]) await items(wrapper)[2]!.trigger('keydown', { key: 'Enter', repeat })
    await flushPromises()
    expect(fake.callsOf('plugin:opener|open_url')).toHaveLength(1)
  })

  it('ignores every click and key press while disabled, leaves the items out of the Tab order and marks them', async () => {
    const wrapper = mountSideBar()
    session.sidebarDisabled.value = true
    await flushPromises()
    for (const item of items(wrapper)) {
      await item.trigger('click')
      await item.trigger('keydown', { key: 'Enter' })
      await item.trigger('keydown', { key: ' ' })
    }
    await flushPromises()
    expect(items(wrapper).every((i) => i.classes().includes('disabled'))).toBe(true)
    expect(items(wrapper).every((i) => i.attributes('tabindex') === '-1' && i.attributes('aria-disabled') === 'true')).toBe(true)
    expect(fake.calls).toEqual([])
    expect(router.currentRoute.value.path).toBe('/')

    session.sidebarDisabled.value = false
    await flushPromises()
    expect(items(wrapper).some((i) => i.classes().includes('disabled'))).toBe(false)
    expect(items(wrapper).every((i) => i.attributes('tabindex') === '0' && i.attributes('aria-disabled') === undefined)).toBe(true)
  })

  it('moves the hover state with the pointer and clears it when the pointer leaves', async () => {
    const wrapper = mountSideBar()
    await items(wrapper)[2]!.trigger('mouseenter')
    await items(wrapper)[2]!.trigger('mouseleave')
    await items(wrapper)[3]!.trigger('mouseenter')
    expect(items(wrapper).map((i) => i.classes().includes('hover'))).toEqual([false, false, false, true, false, false])
    await items(wrapper)[3]!.trigger('mouseleave')
    expect(wrapper.findAll('.hover')).toHaveLength(0)
  })

  it('warns when the route change fails and keeps the new selection', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    vi.spyOn(router, 'push').mockRejectedValue(new Error('guard failed'))
    const wrapper = mountSideBar()
    await items(wrapper)[1]!.trigger('click')
    await flushPromises()
    expect(warn).toHaveBeenCalledWith('Navigation error:', expect.objectContaining({ message: 'guard failed' }))
    expect(items(wrapper)[1]!.classes()).toContain('selected')
  })

  it('follows the interface language', async () => {
    const wrapper = mountSideBar()
    i18n.global.locale.value = 'fr'
    await flushPromises()
    expect(items(wrapper).map((i) => i.attributes('title'))).toEqual(['Jeu', 'Paramètres', 'Discord', 'instagram', 'Twitter', 'tiktok'])
  })
})

describe('title bar', () => {
  beforeEach(() => {
    vi.useFakeTimers()
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  const drags = () => fake.callsOf('plugin:window|start_dragging').length

  it('starts one drag per 150 ms window, counting presses on the buttons', async () => {
    const wrapper = mount(TitleBar)
    const bar = wrapper.find('.navbar-container')
    await bar.trigger('mousedown')
    await wrapper.find('.navbar-title').trigger('mousedown')
    expect(drags()).toBe(1)
    vi.advanceTimersByTime(150)
    await wrapper.find('.navbar-title').trigger('mousedown', { button: 2 })
    expect(drags()).toBe(2)

    vi.advanceTimersByTime(150)
    await wrapper.find('.minimize-icon').trigger('mousedown')
    vi.advanceTimersByTime(100)
    await bar.trigger('mousedown')
    expect(drags()).toBe(2)
    vi.advanceTimersByTime(50)
    await bar.trigger('mousedown')
    expect(drags()).toBe(3)
    expect(fake.callsOf('plugin:window|start_dragging')[0]).toEqual({ label: 'main' })
  })

  it('never drags from the buttons, which minimize and close the window', async () => {
    const wrapper = mount(TitleBar)
    await wrapper.find('.close-btn').trigger('mousedown')
    await wrapper.find('.minimize-btn').trigger('click')
    await wrapper.find('.close-btn').trigger('click')
    expect(fake.names()).toEqual(['plugin:window|minimize', 'plugin:window|close'])
    expect(wrapper.find('.navbar-title').text()).toBe('Vantorlix Launcher')
    expect(wrapper.find('.minimize-btn .minimize-icon').text()).toBe('\uE921')
    expect(wrapper.find('.close-btn .close-icon').text()).toBe('\uE8BB')
  })
})

describe('page builder', () => {
  it.each<[string, Record<string, unknown>, string[]]>([
    ['plain', {}, ['page-container', 'fade-in']],
    ['with background', { backgroundImage: '/assets/game-BGHpYt-S.png' }, ['page-container', 'fade-in', 'with-background']],
    ['without padding', { noPadding: true }, ['page-container', 'fade-in', 'no-padding']],
  ])('root classes when %s', (_case, props, classes) => {
    const wrapper = mount(PageBuilder, { props })
    expect(wrapper.classes()).toEqual(classes)
  })

  it('renders only the slots that are filled, the body always', () => {
    const bare = mount(PageBuilder)
    expect(bare.findAll('.page-container > div').map((d) => d.classes())).toEqual([['page-body']])

    const full = mount(PageBuilder, {
      props: { centerContent: true, backgroundImage: '/pic.png' },
      slots: { header: () => h('h1', 'H'), body: () => h('p', 'B'), footer: () => h('i', 'F') },
    })
    expect(full.findAll('.page-container > div').map((d) => d.classes())).toEqual([
      ['page-frame', 'header-slot'],
      ['page-body', 'centered-body'],
      ['page-frame', 'footer-slot'],
    ])
    expect(full.find('.footer-slot').text()).toBe('F')
    expect(full.attributes('style')).toContain('/pic.png')
  })
})

describe('action button', () => {
  it('shows the icon only when given and calls onClick with the click', async () => {
    const onClick = vi.fn()
    const wrapper = mount(Button, { props: { label: 'Run game', icon: 'play', onClick, color: '#6b9bd2', height: 40 }, global: { components: icon } })
    expect(wrapper.element.tagName).toBe('BUTTON')
    expect(wrapper.attributes('tabindex')).toBe('0')
    expect(wrapper.find('.play-icon').exists()).toBe(true)
    expect(wrapper.find('.label').text()).toBe('Run game')
    await wrapper.trigger('click')
    expect(onClick).toHaveBeenCalledWith(expect.any(MouseEvent))

    const plain = mount(Button, { props: { label: 'Download' }, global: { components: icon } })
    expect(plain.find('.play-icon').exists()).toBe(false)
    await plain.trigger('click')
  })
})

describe('icons', () => {
  // As the icon set draws them: the name asked for (a second name included) in the class and data attributes,
  // the definition's box and its one path.
  it.each([
    { icon: ['fas', 'cog'], box: '0 0 512 512', path: faGear.icon[4] },
    { icon: ['fas', 'gear'], box: '0 0 512 512', path: faGear.icon[4] },
    { icon: ['fab', 'discord'], box: '0 0 576 512', path: faDiscord.icon[4] },
    { icon: ['fas', 'download'], box: '0 0 448 512', path: faDownload.icon[4] },
  ])('draw $icon', ({ icon, box, path }) => {
    const [prefix, name] = icon
    const wrapper = mount(defineComponent({ render: () => h(IconComponent, { icon }) }))
    const svg = wrapper.find('svg')
    expect(svg.attributes()).toEqual({
      class: `svg-inline--fa fa-${name}`,
      'data-prefix': prefix,
      'data-icon': name,
      role: 'img',
      viewBox: box,
      'aria-hidden': 'true',
    })
    expect(svg.findAll('path').map((p) => p.attributes())).toEqual([{ class: '', fill: 'currentColor', d: path }])
  })

  it('take the classes of the element and spin on request', () => {
    const wrapper = mount(
      defineComponent({ render: () => h(IconComponent, { icon: ['fas', 'play'], class: 'play-icon', spin: true }) }),
    )
    expect(wrapper.find('svg').classes()).toEqual(['svg-inline--fa', 'fa-play', 'fa-spin', 'play-icon'])
  })

  it('leave unregistered names undrawn', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    for (const icon of [['fas', 'spinner'], ['fab', 'gear'], ['fas', 'arrow-up']]) {
      const wrapper = mount(defineComponent({ render: () => h(IconComponent, { icon, spin: true }) }))
      expect(wrapper.find('svg').exists()).toBe(false)
    }
    expect(error).toHaveBeenCalledWith('Could not find one or more icon(s)', { prefix: 'fas', iconName: 'spinner' }, {})
  })
})

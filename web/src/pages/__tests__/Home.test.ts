import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { fake, APP_DATA } from '@/test/fakeNative'
import { IconComponent, registerIcons } from '@/icons'
import Home from '@/pages/Home.vue'
import { i18n } from '@/i18n'
import { createSession, sessionKey } from '@/session'

// The background draws on a real canvas; here only its start and stop matter, on the same timeline as the
// commands.
vi.mock('@/background', () => ({
  createBackground: () => ({
    startBackground: () => fake.calls.push({ cmd: '#startBackground', args: {} }),
    stopBackground: () => fake.calls.push({ cmd: '#stopBackground', args: {} }),
    resizeBackground: () => undefined,
    drawBackgroundFrame: () => undefined,
    particles: [],
    sprites: [],
  }),
}))

const wrappers: VueWrapper[] = []

registerIcons()

beforeEach(() => {
  vi.useFakeTimers()
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null)
  vi.spyOn(console, 'log').mockImplementation((...parts: unknown[]) => {
    fake.calls.push({ cmd: `#log ${parts.join(' ')}`, args: {} })
  })
})

afterEach(() => {
  for (const wrapper of wrappers.splice(0)) wrapper.unmount()
  vi.useRealTimers()
  document.body.innerHTML = ''
})

// Each test has an interface of its own: the online flag, the download-finished flag and the side-bar flag
// live as long as the interface does, across the visits of Home that a test makes.
async function loadPage() {
  const session = createSession()
  function mountHome(): VueWrapper {
    const host = document.createElement('div')
    document.body.appendChild(host)
    const wrapper = mount(Home, {
      attachTo: host,
      global: {
        plugins: [i18n],
        components: { 'font-awesome-icon': IconComponent },
        provide: { [sessionKey as symbol]: session },
      },
    })
    wrappers.push(wrapper)
    return wrapper
  }
  return Promise.resolve({ mountHome, session })
}

/** Keeps a command unanswered until the test settles it; only the calls that `which` picks, when given. */
function hold(cmd: string, which: (args: Record<string, unknown>) => boolean = () => true) {
  let settle = { resolve: (_value: unknown) => undefined as void, reject: (_error: unknown) => undefined as void }
  fake.handle(cmd, (args) => (which(args) ? new Promise((resolve, reject) => (settle = { resolve, reject })) : null))
  return { resolve: (value: unknown) => settle.resolve(value), reject: (error: unknown) => settle.reject(error) }
}

const downloadEvents = ['download_progress', 'phase_change', 'extract_progress', 'extract_finish']

// What the page itself did, in order: the folder lookups, the services' own traffic and the subscriptions to
// the download's events (made from the download state's own steps) left out.
function pageSteps(): string[] {
  const noise = ['plugin:path|resolve_directory', 'has_internet_access', 'get_random_messages']
  return fake.calls
    .filter((c) => !noise.includes(c.cmd))
    .filter((c) => !(c.cmd.startsWith('plugin:event|') && downloadEvents.includes(String(c.args.event))))
    .map((c) => (c.cmd === 'plugin:event|listen' || c.cmd === 'plugin:event|unlisten' ? `${c.cmd} ${String(c.args.event)}` : c.cmd))
}

function action(wrapper: VueWrapper): string {
  const column = wrapper.find('.footer-column')
  const last = column.element.lastElementChild
  return last?.classList.contains('play-button') ? `button ${last.textContent?.trim()}` : `${last?.className ?? ''} ${last?.textContent?.trim() ?? ''}`.trim()
}

function versionError(wrapper: VueWrapper): string | null {
  const lines = wrapper.findAll('.footer-column > .game-version')
  const error = lines.find((l) => l.text().startsWith('No '))
  return error ? error.text() : null
}

describe('the Home page', () => {
  it('lays out its elements in order on a first start online', async () => {
    const { mountHome } = await loadPage()
    const wrapper = mountHome()
    await flushPromises()

    const canvas = document.querySelector('[data-v-app]')!.firstElementChild!
    expect([canvas.tagName, canvas.className]).toEqual(['CANVAS', 'game-background particles-canvas'])
    expect(canvas.nextElementSibling?.classList.contains('page-container')).toBe(true)

    const body = [...wrapper.find('.page-body').element.children]
    expect(body.map((e) => e.className)).toEqual(['logo-frame', 'animated-text', 'progress-bar-container'])
    // The logo, then its two glows (the stronger one for the pointer), drawn beneath it.
    const logo = [...body[0]!.children]
    expect(logo.map((e) => [e.tagName, e.className])).toEqual([
      ['IMG', 'logo-img'],
      ['CANVAS', 'logo-glow'],
      ['CANVAS', 'logo-glow hover'],
    ])
    expect(logo[0]!.getAttribute('alt')).toBe('logo-game')
    expect(logo[0]!.getAttribute('src')).toMatch(/logo.*\.png$/)
    expect(body[1]!.textContent).toBe('Humanity needs you. Are you up to the task?')
    expect((body[2] as HTMLElement).style.display).toBe('none')
    expect(wrapper.find('.progress-bar-container canvas').attributes('width')).toBe('474')

    const footer = [...wrapper.find('.footer-slot').element.children]
    expect(footer.map((e) => [e.className, e.textContent])).toEqual([['', ''], ['footer-column', expect.any(String)]])
    const column = [...footer[1]!.children]
    expect(column.map((e) => e.className)).toEqual(['version-badge', '', 'play-button'])
    expect(column[0]!.innerHTML.replace(/ data-v-\w+=""/g, '')).toBe(
      '<span class="game-version">Game version: <span class="game-version-number">-</span></span>',
    )
    expect(column[1]!.textContent).toBe('')
    expect(action(wrapper)).toBe('button Download')
  })

  // installed, latest (an Error fails the lookup), online at the mount -> the action, the error line, the footer
  it.each([
    [null, '1.0.0', true, 'button Download', null, '-'],
    ['1.0.0', '1.1.0', true, 'button Update', null, '1.0.0'],
    ['2.0.1-rc1', '2.0.1-rc1', true, 'button Run game', null, '2.0.1'],
    [null, new Error('404 Not Found'), true, '', 'No stable version available!', '-'],
    ['1.0.0', new Error('404 Not Found'), true, 'button Run game', null, '1.0.0'],
    [null, '1.0.0', false, 'game-version Please connect to the Internet to download the game.', null, '-'],
    ['1.0.0', '1.1.0', false, 'button Run game', null, '1.0.0'],
  ])('installed %j, latest %j, online %s: %j', async (installed, latest, online, shown, error, footer) => {
    fake.handle('get_installed_version', () => installed)
    fake.handle('get_latest_version', () => (latest instanceof Error ? Promise.reject(latest.message) : latest))
    fake.handle('has_internet_access', () => online)
    const { mountHome } = await loadPage()
    const wrapper = mountHome()
    await flushPromises()
    expect(action(wrapper)).toBe(shown)
    expect(versionError(wrapper)).toBe(error)
    expect(wrapper.find('.game-version-number').text()).toBe(footer)
    if (shown.startsWith('game-version')) {
      expect(wrapper.find('.footer-column').element.lastElementChild?.getAttribute('style')).toContain('color: rgb(240, 111, 104)')
    }
  })

  it('runs its mount steps in order and starts the background 100 ms after the last one', async () => {
    const latest = hold('get_latest_version')
    const { mountHome } = await loadPage()
    const wrapper = mountHome()
    await flushPromises()
    expect(pageSteps()).toEqual(['get_installed_version', '#log Checking for updates...', 'get_latest_version'])

    // The lookup is awaited: nothing further happens while it is under way, however long it takes.
    await vi.advanceTimersByTimeAsync(1000)
    expect(pageSteps()).toHaveLength(3)

    latest.resolve('1.0.0')
    await flushPromises()
    expect(pageSteps()).toEqual([
      'get_installed_version',
      '#log Checking for updates...',
      'get_latest_version',
      'watch_game_folder',
      'plugin:event|listen game-folder-status',
    ])
    expect(fake.callsOf('watch_game_folder')).toEqual([{ basePath: APP_DATA, releaseType: 'r' }])
    expect(fake.callsOf('get_installed_version')).toEqual([{ destDir: APP_DATA, typeValue: 'r' }])

    await vi.advanceTimersByTimeAsync(99)
    expect(pageSteps()).not.toContain('#startBackground')
    await vi.advanceTimersByTimeAsync(1)
    expect(pageSteps().at(-1)).toBe('#startBackground')

    wrapper.unmount()
    wrappers.length = 0
    await flushPromises()
    expect(pageSteps().slice(-2)).toEqual(['#stopBackground', 'plugin:event|unlisten game-folder-status'])
  })

  it('does not wait for the folder watcher, and ignores its failure', async () => {
    const watch = hold('watch_game_folder')
    const { mountHome } = await loadPage()
    mountHome()
    await flushPromises()
    expect(pageSteps().slice(-2)).toEqual(['watch_game_folder', 'plugin:event|listen game-folder-status'])
    watch.reject('Invalid release type')
    await vi.advanceTimersByTimeAsync(100)
    expect(pageSteps().at(-1)).toBe('#startBackground')
  })

  it.each([
    ['still being made', true],
    ['in place', false],
  ])('ends a folder subscription %s when the page is left', async (_name, pending) => {
    const listenCall = pending ? hold('plugin:event|listen', (args) => args.event === 'game-folder-status') : null
    const { mountHome } = await loadPage()
    const wrapper = mountHome()
    await flushPromises()
    expect(pageSteps().at(-1)).toBe('plugin:event|listen game-folder-status')

    wrapper.unmount()
    wrappers.length = 0
    await flushPromises()
    expect(pageSteps().filter((s) => s.startsWith('plugin:event|unlisten'))).toEqual(
      pending ? [] : ['plugin:event|unlisten game-folder-status'],
    )

    listenCall?.resolve(7)
    await flushPromises()
    expect(pageSteps().filter((s) => s.startsWith('plugin:event|unlisten'))).toEqual(['plugin:event|unlisten game-folder-status'])
    expect(fake.listeners.size).toBe(0)

    // Nothing the page started reacts any more.
    fake.calls = []
    fake.emit('game-folder-status', false)
    await vi.advanceTimersByTimeAsync(300000)
    expect(pageSteps()).toEqual([])
  })

  it('starts nothing more when left before its first mount steps have settled', async () => {
    const installed = hold('get_installed_version')
    const { mountHome } = await loadPage()
    const wrapper = mountHome()
    await flushPromises()
    wrapper.unmount()
    wrappers.length = 0
    installed.resolve(null)
    await vi.advanceTimersByTimeAsync(1000)
    expect(pageSteps()).toEqual(['get_installed_version', '#stopBackground'])
  })

  it('starts neither the folder subscription nor the background when left while the folder lookup fails', async () => {
    // The second lookup is the folder watcher's, after the installed version's.
    let lookups = 0
    const lookup = hold('plugin:path|resolve_directory', () => ++lookups === 2)
    const { mountHome } = await loadPage()
    const wrapper = mountHome()
    await vi.waitFor(() => expect(lookups).toBe(2))
    wrapper.unmount()
    wrappers.length = 0
    lookup.reject('no home folder')
    await vi.advanceTimersByTimeAsync(1000)
    expect(pageSteps()).toEqual(['get_installed_version', '#log Checking for updates...', 'get_latest_version', '#stopBackground'])
  })

  it('follows the folder reports: a deleted folder turns "Run game" into "Download"', async () => {
    fake.handle('get_installed_version', () => '1.0.0')
    const { mountHome } = await loadPage()
    const wrapper = mountHome()
    await flushPromises()
    expect(action(wrapper)).toBe('button Run game')

    fake.handle('get_installed_version', () => null)
    fake.emit('game-folder-status', false)
    await flushPromises()
    expect(action(wrapper)).toBe('button Download')
    expect(wrapper.find('.game-version-number').text()).toBe('-')
    expect(fake.callsOf('get_installed_version')).toHaveLength(2)
  })

  it('runs an attempt with the side bar disabled and, after it, re-reads both versions', async () => {
    const { mountHome, session } = await loadPage()
    const disabled = session.sidebarDisabled
    const wrapper = mountHome()
    await flushPromises()
    const download = hold('download_and_extract')
    await wrapper.find('.play-button').trigger('click')
    await flushPromises()

    expect(disabled.value).toBe(true)
    expect(wrapper.find('.animated-text').exists()).toBe(false)
    expect(wrapper.find('.play-button').exists()).toBe(false)
    expect(wrapper.find('.progress-bar-container').attributes('style') ?? '').not.toContain('display: none')
    expect(wrapper.find('.label-text').text()).toBe('Downloading...')
    fake.emit('extract_progress', [1, 3])
    await flushPromises()
    expect(wrapper.find('.label-text').text()).toBe('Extracting files...')
    expect(wrapper.find('.percentage').text()).toBe('33%')

    fake.calls = []
    fake.handle('get_installed_version', () => '1.0.0')
    download.resolve(null)
    await flushPromises()
    expect(disabled.value).toBe(false)
    expect(session.downloadFinished).toBe(true)
    expect(pageSteps().filter((s) => s.startsWith('get_'))).toEqual(['get_installed_version', 'get_latest_version'])
    expect(action(wrapper)).toBe('button Run game')
    expect(wrapper.find('.animated-text').text()).toBe('Humanity needs you. Are you up to the task?')
  })

  it('shows a download that runs without it at the first event, and ends with it on "Run game"', async () => {
    const { mountHome, session } = await loadPage()
    const disabled = session.sidebarDisabled
    const download = hold('download_and_extract')
    const wrapper = mountHome()
    await flushPromises()
    expect(action(wrapper)).toBe('button Download')
    expect(fake.callsOf('download_and_extract')).toEqual([])

    fake.emit('download_progress', 42)
    await flushPromises()
    expect(disabled.value).toBe(true)
    expect(wrapper.find('.play-button').exists()).toBe(false)
    expect(wrapper.find('.progress-bar-container').attributes('style') ?? '').not.toContain('display: none')
    expect([wrapper.find('.label-text').text(), wrapper.find('.percentage').text()]).toEqual(['Downloading...', '42%'])
    expect(fake.callsOf('download_and_extract')).toEqual([{ destDir: APP_DATA, typeValue: 'r' }])

    fake.calls = []
    fake.handle('get_installed_version', () => '1.0.0')
    fake.emit('extract_finish', '1.0.0')
    download.resolve(null)
    await flushPromises()
    expect([disabled.value, session.downloadFinished]).toEqual([false, true])
    expect(pageSteps().filter((s) => s.startsWith('get_'))).toEqual(['get_installed_version', 'get_latest_version'])
    expect(fake.callsOf('update_in_gameopts').map((a) => a.key)).toEqual(['lang', 'scale', 'hdMode'])
    expect(action(wrapper)).toBe('button Run game')
    expect(fake.callsOf('download_and_extract')).toEqual([])
  })

  it('gives the side bar back when an attempt ends after the page was left', async () => {
    const { mountHome, session } = await loadPage()
    const disabled = session.sidebarDisabled
    const wrapper = mountHome()
    await flushPromises()
    const download = hold('download_and_extract')
    await wrapper.find('.play-button').trigger('click')
    await flushPromises()
    wrapper.unmount()
    wrappers.length = 0
    expect(disabled.value).toBe(true)

    download.resolve(null)
    await flushPromises()
    expect(disabled.value).toBe(false)
    expect(session.downloadFinished).toBe(true)
  })

  it('skips the lookup on a later visit once an attempt has ended, and re-checks every 300000 ms', async () => {
    const { mountHome, session } = await loadPage()
    const first = mountHome()
    await flushPromises()
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    fake.fail('download_and_extract', 'Download error: 404 Not Found')
    await first.find('.play-button').trigger('click')
    await flushPromises()
    expect(session.downloadFinished).toBe(true)
    first.unmount()
    wrappers.length = 0
    await flushPromises()

    fake.calls = []
    fake.handle('get_installed_version', () => '1.0.0')
    const second = mountHome()
    await flushPromises()
    expect(pageSteps()).toEqual(['get_installed_version', 'watch_game_folder', 'plugin:event|listen game-folder-status'])
    expect(action(second)).toBe('button Run game')

    await vi.advanceTimersByTimeAsync(300000)
    expect(pageSteps().filter((s) => s === 'get_latest_version')).toHaveLength(1)
  })

  it('makes no re-check while nothing is installed, or while offline', async () => {
    const { mountHome, session } = await loadPage()
    mountHome()
    await flushPromises()
    fake.calls = []
    await vi.advanceTimersByTimeAsync(300000)
    expect(pageSteps()).not.toContain('get_latest_version')

    fake.handle('get_installed_version', () => '1.0.0')
    fake.emit('game-folder-status', true)
    await flushPromises()
    session.isOnline.value = false
    fake.handle('has_internet_access', () => false)
    await vi.advanceTimersByTimeAsync(300000)
    expect(pageSteps()).not.toContain('get_latest_version')
  })

  it('runs the game on every click of "Run game"', async () => {
    fake.handle('get_installed_version', () => '1.0.0')
    const { mountHome } = await loadPage()
    const wrapper = mountHome()
    await flushPromises()
    await wrapper.find('.play-button').trigger('click')
    await wrapper.find('.play-button').trigger('click')
    await flushPromises()
    expect(fake.callsOf('launch_game')).toEqual([
      { destDir: APP_DATA, typeValue: 'r' },
      { destDir: APP_DATA, typeValue: 'r' },
    ])
    expect(action(wrapper)).toBe('button Run game')
  })
})

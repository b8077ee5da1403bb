import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { App } from 'vue'
import { APP_DATA, fake } from '@/test/fakeNative'

const mounted: App[] = []

// Each test loads the interface afresh: the settings module keeps its store handle for the page's life.
beforeEach(() => {
  vi.resetModules()
  document.body.innerHTML = ''
})

afterEach(() => {
  for (const app of mounted.splice(0)) app.unmount()
})

async function start(stored: Record<string, unknown> | undefined) {
  for (const [key, value] of Object.entries(stored ?? {})) fake.store.set(key, value)
  const { startApp } = await import('@/startApp')
  const { createAppRouter } = await import('@/router')
  const { createMemoryHistory } = await import('vue-router')
  const settings = await import('@/settings')
  const el = document.createElement('div')
  document.body.appendChild(el)
  const app = await startApp(el, createAppRouter(createMemoryHistory()))
  mounted.push(app)
  await vi.waitFor(() => expect(el.querySelector('.page-container')).not.toBeNull(), { timeout: 15_000 })
  return { app, el, settings }
}

// The store and option traffic, one entry per call, in the order it happened.
function settingsTraffic(): string[] {
  return fake.calls.flatMap(({ cmd, args }) => {
    if (cmd === 'plugin:store|set') return [`set ${String(args.key)}=${JSON.stringify(args.value)}`]
    if (cmd === 'update_in_gameopts') return [`option ${String(args.key)}=${String(args.value)} overwrite=${String(args.overwrite)}`]
    if (cmd.startsWith('plugin:store|')) return [cmd.slice('plugin:store|'.length)]
    return []
  })
}

describe('start-up', () => {
  it('fills an empty store with the defaults in order, saves, then writes lang, scale and hdMode', async () => {
    const { settings } = await start(undefined)
    expect(settingsTraffic()).toEqual([
      'load',
      'keys',
      'set language="en"',
      'set betaMode=false',
      'set betaToken=null',
      'set resolution=2',
      'set hdMode=false',
      'save',
      'get',
      'option lang=en overwrite=false',
      'get',
      'option scale=2 overwrite=false',
      'set resolution=2',
      'get',
      'option hdMode=0 overwrite=false',
    ])
    expect(fake.callsOf('plugin:store|load')).toEqual([{ path: 'settings.json', autoSave: true }])
    expect(fake.callsOf('update_in_gameopts')[0]).toMatchObject({ destDir: '/home/player/.local/share/com.vantorlix-launcher.app' })
    expect(settings.i18n.global.locale.value).toBe('en')
  })

  it('never completes a store that already holds keys, and saves it anyway', async () => {
    await start({ language: 'fr' })
    const traffic = settingsTraffic()
    expect(traffic.slice(0, 3)).toEqual(['load', 'keys', 'save'])
    expect(traffic.filter((t) => t.startsWith('set '))).toEqual(['set resolution=2'])
    expect(fake.store.has('betaMode')).toBe(false)
  })

  it('falls back to English for an unsupported stored language and keeps the stored value', async () => {
    const { settings, el } = await start({ language: 'de' })
    expect(settings.i18n.global.locale.value).toBe('en')
    expect(settings.useLanguage().language.value).toBe('en')
    expect(fake.callsOf('update_in_gameopts')[0]).toMatchObject({ key: 'lang', value: 'en' })
    expect(fake.store.get('language')).toBe('de')
    expect(el.querySelector('.icon-wrapper')?.getAttribute('title')).toBe('Game')
  })

  it('restores French when it is stored', async () => {
    const { settings, el } = await start({ language: 'fr' })
    expect(settings.i18n.global.locale.value).toBe('fr')
    expect(el.querySelectorAll('.icon-wrapper')[1]?.getAttribute('title')).toBe('Paramètres')
  })

  it.each([0, 7, '2', null])('replaces the stored resolution %j by 2 and sends "2"', async (stored) => {
    const { settings } = await start({ resolution: stored })
    expect(fake.callsOf('update_in_gameopts')[1]).toMatchObject({ key: 'scale', value: '2', overwrite: false })
    expect(fake.store.get('resolution')).toBe(2)
    expect(settings.useResolution().resolution.value).toBe(2)
  })

  it('keeps a "scale" already in the options file: the store takes it, the selector shows it from the next start', async () => {
    const withScale3 = (args: Record<string, unknown>) => (args.key === 'scale' ? '3' : null)
    fake.handle('update_in_gameopts', withScale3)
    const first = await start({ resolution: 2 })
    expect(fake.store.get('resolution')).toBe(3)
    expect(first.settings.useResolution().resolution.value).toBe(2)

    vi.resetModules()
    const stored = Object.fromEntries(fake.store)
    fake.reset()
    fake.handle('update_in_gameopts', withScale3)
    const second = await start(stored)
    expect(second.settings.useResolution().resolution.value).toBe(3)
  })

  it('stores null when the options file holds a "scale" that is no number', async () => {
    fake.handle('update_in_gameopts', (args) => (args.key === 'scale' ? 'big' : null))
    await start({ resolution: 1 })
    expect(fake.store.get('resolution')).toBeNull()
  })

  it('keeps the game\'s "lang" line at start-up, and replaces it with each language the player chooses', async () => {
    // ".gameopts" as the native side keeps it: a key already there stays unless the update overwrites it.
    const gameopts = new Map([['lang', 'en']])
    fake.handle('update_in_gameopts', ({ key, value, overwrite }) => {
      const kept = gameopts.get(String(key))
      if (kept !== undefined && overwrite !== true) return kept
      gameopts.set(String(key), String(value))
      return null
    })
    const { settings } = await start({ language: 'fr' })
    expect(gameopts.get('lang')).toBe('en')

    await settings.setLanguage('en')
    await settings.setLanguage('fr')
    expect(gameopts.get('lang')).toBe('fr')
    expect(fake.callsOf('update_in_gameopts').filter((a) => a.key === 'lang')).toEqual(
      [['fr', false], ['en', true], ['fr', true]].map(([value, overwrite]) => ({ destDir: APP_DATA, key: 'lang', value, overwrite })),
    )
  })

  it('sends hdMode "1" for a true-like stored value', async () => {
    await start({ hdMode: true })
    expect(fake.callsOf('update_in_gameopts')[2]).toMatchObject({ key: 'hdMode', value: '1' })
  })

  it('shows the frame at once and the page only after the resolution and HD-mode steps', async () => {
    let releaseScale: (value: null) => void = () => undefined
    fake.handle('update_in_gameopts', (args) =>
      args.key === 'scale' ? new Promise<null>((resolve) => (releaseScale = resolve)) : null)
    const { startApp } = await import('@/startApp')
    const { createAppRouter } = await import('@/router')
    const { createMemoryHistory } = await import('vue-router')
    const el = document.createElement('div')
    document.body.appendChild(el)
    mounted.push(await startApp(el, createAppRouter(createMemoryHistory())))
    await vi.waitFor(() => expect(fake.callsOf('update_in_gameopts')).toHaveLength(2), { timeout: 15_000 })

    expect(el.querySelector('main.app-layout .navbar-container')).not.toBeNull()
    expect(el.querySelector('.content-layout .sidebar')).not.toBeNull()
    expect(el.querySelector('.main-content')?.children).toHaveLength(0)

    releaseScale(null)
    await vi.waitFor(() => expect(el.querySelector('.main-content .page-container')).not.toBeNull(), { timeout: 15_000 })
    expect(fake.callsOf('update_in_gameopts').map((a) => a.key)).toEqual(['lang', 'scale', 'hdMode'])
  })
})

describe('a settings store that fails', () => {
  const storeCalls = ['keys', 'get', 'set', 'save']
  it.each<[string, () => void]>([
    ['cannot be opened', () => fake.fail('plugin:store|load', 'cannot resolve the store name "settings.json"')],
    ['cannot save', () => fake.fail('plugin:store|save', 'cannot create a file beside settings.json: Read-only file system')],
    ['refuses every call once open', () => storeCalls.forEach((op) => fake.fail(`plugin:store|${op}`, 'store not found: 1'))],
  ])('still brings up Home in English when it %s', async (_case, arrange) => {
    arrange()
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { settings, el } = await start(undefined)
    expect(settings.i18n.global.locale.value).toBe('en')
    expect(el.querySelector('.icon-wrapper')?.getAttribute('title')).toBe('Game')
    expect(error).toHaveBeenCalled()
  })

  it('holds the defaults and the choices of the session in memory when it cannot be opened', async () => {
    fake.fail('plugin:store|load', 'cannot resolve the store name "settings.json"')
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { settings, el } = await start(undefined)
    expect(await settings.getSetting('betaMode', true)).toBe(false)
    expect(await settings.getSetting('resolution', 0)).toBe(2)
    await settings.setLanguage('fr')
    await settings.setResolution(3)
    expect(await settings.getSetting('language', 'en')).toBe('fr')
    expect(await settings.getSetting('resolution', 2)).toBe(3)
    await vi.waitFor(() => expect(el.querySelectorAll('.icon-wrapper')[1]?.getAttribute('title')).toBe('Paramètres'))
    expect(fake.names().filter((name) => name.startsWith('plugin:store|'))).toEqual(['plugin:store|load'])
    expect(fake.callsOf('update_in_gameopts').slice(-2)).toEqual([
      expect.objectContaining({ key: 'lang', value: 'fr', overwrite: true }),
      expect.objectContaining({ key: 'scale', value: '3', overwrite: true }),
    ])
  })
})

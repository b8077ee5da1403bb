import { beforeEach, describe, expect, it, vi } from 'vitest'
import { fake } from '@/test/fakeNative'

beforeEach(() => {
  vi.resetModules()
})

async function loadSettings(stored: Record<string, unknown>) {
  for (const [key, value] of Object.entries(stored)) fake.store.set(key, value)
  const settings = await import('@/settings')
  await settings.getSettingsStore()
  fake.calls = []
  return settings
}

describe('settings store', () => {
  it('opens the store once and answers the fallback for an absent key or a stored null', async () => {
    const settings = await loadSettings({ betaToken: null, language: 'fr' })
    expect(await settings.getSetting('betaToken', 'none')).toBe('none')
    expect(await settings.getSetting('missing', 5)).toBe(5)
    expect(await settings.getSetting('language', 'en')).toBe('fr')
    expect(fake.names()).not.toContain('plugin:store|load')
  })

  it('writes a setting without saving explicitly', async () => {
    const settings = await loadSettings({ language: 'en' })
    await settings.setSetting('resolution', 3)
    expect(fake.names()).toEqual(['plugin:store|set'])
  })
})

describe('selector actions', () => {
  it('setLanguage switches the locale at once, stores the code and replaces the "lang" line', async () => {
    const settings = await loadSettings({ language: 'en' })
    const pending = settings.setLanguage('fr')
    expect(settings.i18n.global.locale.value).toBe('fr')
    expect(settings.i18n.global.t('play')).toBe('Jouer')
    await pending
    expect(fake.store.get('language')).toBe('fr')
    expect(fake.callsOf('update_in_gameopts')).toEqual([
      { destDir: '/home/player/.local/share/com.vantorlix-launcher.app', key: 'lang', value: 'fr', overwrite: true },
    ])
  })

  it('setResolution stores the value and replaces the "scale" line', async () => {
    const settings = await loadSettings({ resolution: 2 })
    fake.handle('update_in_gameopts', () => null)
    await settings.setResolution(1)
    expect(settings.useResolution().resolution.value).toBe(1)
    expect(fake.store.get('resolution')).toBe(1)
    expect(fake.callsOf('update_in_gameopts')).toEqual([
      expect.objectContaining({ key: 'scale', value: '1', overwrite: true }),
    ])
  })

  it('a refused store write ends the action after the value changed, without the option update', async () => {
    const settings = await loadSettings({ language: 'en' })
    fake.fail('plugin:store|set', 'store is gone')
    await expect(settings.setLanguage('fr')).rejects.toBe('store is gone')
    expect(settings.useLanguage().language.value).toBe('fr')
    expect(fake.callsOf('update_in_gameopts')).toEqual([])
  })
})

describe('syncResolution', () => {
  it.each<[string, () => void, Record<string, unknown>, unknown]>([
    ['no "scale" line yet', () => fake.handle('update_in_gameopts', () => null), { success: true, resolution: 7 }, 7],
    ['the file holds "scale" 3', () => fake.handle('update_in_gameopts', () => '3'), { success: true, resolution: 7 }, 3],
    ['the command fails', () => fake.fail('update_in_gameopts', 'Failed to write: disk full'),
      { success: false, resolution: 7, error: 'Failed to write: disk full' }, 7],
    ['the folder lookup fails', () => fake.fail('plugin:path|resolve_directory', new Error('no folder')),
      { success: false, resolution: 7, error: 'no folder' }, 7],
    ['the failure carries no message', () => fake.fail('update_in_gameopts', { code: 3 }),
      { success: false, resolution: 7, error: 'Unknown error' }, 7],
  ])('when %s', async (_case, arrange, result, storedAfter) => {
    const settings = await loadSettings({ resolution: 7 })
    arrange()
    const log = vi.spyOn(console, 'log')
    const error = vi.spyOn(console, 'error')
    expect(await settings.syncResolution()).toEqual(result)
    expect(fake.store.get('resolution')).toBe(storedAfter)
    expect(log).not.toHaveBeenCalled()
    expect(error).not.toHaveBeenCalled()
  })

  it('sends the stored value as it is, without checking it against the options', async () => {
    const settings = await loadSettings({ resolution: 7 })
    await settings.syncResolution()
    expect(fake.callsOf('update_in_gameopts')).toEqual([expect.objectContaining({ key: 'scale', value: '7', overwrite: false })])
  })
})

describe('option updates that fail', () => {
  it('log the failure value alone and go on', async () => {
    const settings = await loadSettings({ language: 'en' })
    fake.fail('update_in_gameopts', 'Permission denied (os error 13)')
    const log = vi.spyOn(console, 'log').mockImplementation(() => undefined)
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    await settings.invokeUpdateLanguage('en')
    expect(await settings.invokeUpdateResolution(2)).toBeUndefined()
    await settings.invokeUpdateHdMode(false)
    expect(log.mock.calls).toEqual([['Permission denied (os error 13)'], ['Permission denied (os error 13)']])
    expect(error.mock.calls).toEqual([['Permission denied (os error 13)']])
  })

  it('initResolution stores the current value when its update fails', async () => {
    const settings = await loadSettings({ resolution: 3 })
    fake.fail('update_in_gameopts', 'boom')
    vi.spyOn(console, 'log').mockImplementation(() => undefined)
    await settings.initResolution()
    expect(fake.store.get('resolution')).toBe(3)
  })
})

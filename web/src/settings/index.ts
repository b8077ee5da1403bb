import { ref } from 'vue'
import { invoke, load, type Store } from '@/native'
import { resolveAppDataDir } from '@/appData'
import { i18n } from '@/i18n'

export const defaultSettings = {
  language: 'en',
  betaMode: false,
  betaToken: null,
  resolution: 2,
  hdMode: false,
} as const

export const supportedLanguages = ['en', 'fr'] as const

export const resolutionOptions = [
  { label: '320x240', value: 1 },
  { label: '640x480', value: 2 },
  { label: '960x540', value: 3 },
] as const

const DEFAULT_LANGUAGE = 'en'
const DEFAULT_RESOLUTION = 2

/** What the settings need of a store document. */
export type SettingsStore = Pick<Store, 'keys' | 'get' | 'set' | 'save'>

/** Stands in for the native store when it cannot be opened: the settings then last as long as the page. */
class MemoryStore implements SettingsStore {
  private readonly values = new Map<string, unknown>()

  keys(): Promise<string[]> {
    return Promise.resolve([...this.values.keys()])
  }

  get<T>(key: string): Promise<T | undefined> {
    return Promise.resolve(this.values.get(key) as T | undefined)
  }

  set(key: string, value: unknown): Promise<null> {
    this.values.set(key, value)
    return Promise.resolve(null)
  }

  save(): Promise<null> {
    return Promise.resolve(null)
  }
}

let settingsStore: SettingsStore | undefined
const language = ref<string>(DEFAULT_LANGUAGE)
const resolution = ref<number>(DEFAULT_RESOLUTION)

/**
 * The store over "settings.json"; the first call opens it and fills an empty document with the defaults.
 * Start-up waits on it, so no failure of the store stops it: a store that cannot be opened is replaced by
 * one in memory, and a save that fails is left to the native store, which keeps the values and says why.
 */
export async function getSettingsStore(): Promise<SettingsStore> {
  if (settingsStore) return settingsStore
  let store: SettingsStore
  try {
    store = await load('settings.json', { autoSave: true })
  } catch (error) {
    console.error('Failed to open the settings, kept for this session only:', error)
    store = new MemoryStore()
  }
  settingsStore = store
  try {
    if ((await store.keys()).length === 0) {
      for (const [key, value] of Object.entries(defaultSettings)) await store.set(key, value)
    }
    await store.save()
  } catch (error) {
    console.error('Failed to save the settings:', error)
  }
  return store
}

export async function getSetting<T>(key: string, fallback: T): Promise<T> {
  const value = await (await getSettingsStore()).get<T>(key)
  return value ?? fallback
}

/** Stores a value; the store's automatic saving writes the file. */
export async function setSetting(key: string, value: unknown): Promise<void> {
  await (await getSettingsStore()).set(key, value)
}

function updateGameOption(key: string, value: string, overwrite: boolean): Promise<string | null> {
  return resolveAppDataDir().then((destDir) =>
    invoke('update_in_gameopts', { destDir, key, value, overwrite }),
  )
}

// An option line kept in ".gameopts" wins over the store; text that is no number is kept as null.
function optionNumber(text: string): number | null {
  const n = text.trim() === '' ? Number.NaN : Number(text)
  return Number.isFinite(n) ? n : null
}

/** `overwrite` replaces a "lang" line the file already holds; without it such a line is kept. */
export async function invokeUpdateLanguage(code: string, overwrite = false): Promise<void> {
  try {
    await updateGameOption('lang', code, overwrite)
  } catch (error) {
    console.log(error)
  }
}

/** Answers what ".gameopts" already held (null when it was written now), or undefined when the call failed. */
export async function invokeUpdateResolution(value: number, overwrite = false): Promise<string | null | undefined> {
  try {
    return await updateGameOption('scale', String(value), overwrite)
  } catch (error) {
    console.log(error)
    return undefined
  }
}

export async function invokeUpdateHdMode(flag: unknown): Promise<void> {
  try {
    await updateGameOption('hdMode', flag ? '1' : '0', false)
  } catch (error) {
    console.error(error)
  }
}

function isSupportedLanguage(code: unknown): code is string {
  return (supportedLanguages as readonly unknown[]).includes(code)
}

function isResolutionValue(value: unknown): value is number {
  return resolutionOptions.some((option) => option.value === value)
}

export async function initLanguage(): Promise<void> {
  const stored = await getSetting<unknown>('language', DEFAULT_LANGUAGE)
  language.value = isSupportedLanguage(stored) ? stored : DEFAULT_LANGUAGE
  i18n.global.locale.value = language.value as typeof i18n.global.locale.value
  await invokeUpdateLanguage(language.value, false)
}

// The player's choice replaces what the game's file says, as a chosen resolution does; start-up and the
// download flow leave a line that is there alone.
export async function setLanguage(code: string): Promise<void> {
  language.value = code
  i18n.global.locale.value = code as typeof i18n.global.locale.value
  await setSetting('language', code)
  await invokeUpdateLanguage(code, true)
}

export async function initResolution(): Promise<void> {
  const stored = await getSetting<unknown>('resolution', DEFAULT_RESOLUTION)
  resolution.value = isResolutionValue(stored) ? stored : DEFAULT_RESOLUTION
  const answer = await invokeUpdateResolution(resolution.value, false)
  await setSetting('resolution', typeof answer === 'string' ? optionNumber(answer) : resolution.value)
}

export interface SyncResolutionResult {
  success: boolean
  resolution: unknown
  error?: string
}

function failureMessage(error: unknown): string {
  if (typeof error === 'string') return error || 'Unknown error'
  if (error instanceof Error) return error.message || 'Unknown error'
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message || 'Unknown error'
  }
  return 'Unknown error'
}

export async function syncResolution(): Promise<SyncResolutionResult> {
  const stored = await getSetting<unknown>('resolution', DEFAULT_RESOLUTION)
  try {
    const answer = await updateGameOption('scale', String(stored), false)
    if (typeof answer === 'string') await setSetting('resolution', optionNumber(answer))
    return { success: true, resolution: stored }
  } catch (error) {
    return { success: false, resolution: stored, error: failureMessage(error) }
  }
}

export async function setResolution(value: number): Promise<void> {
  resolution.value = value
  await setSetting('resolution', value)
  await invokeUpdateResolution(value, true)
}

export async function initHdMode(): Promise<void> {
  await invokeUpdateHdMode(await getSetting<unknown>('hdMode', false))
}

export function useLanguage() {
  return { language, setLanguage, invokeUpdateLanguage }
}

export function useResolution() {
  return { resolution, setResolution, invokeUpdateResolution }
}

export { i18n }

import { afterEach, describe, expect, it } from 'vitest'
import { i18n, messages, resolveMessage } from '@/i18n'

const { t, locale } = i18n.global

afterEach(() => {
  locale.value = 'en'
})

function shape(table: object): string[] {
  return Object.entries(table).flatMap(([key, value]) =>
    typeof value === 'object' && value !== null ? shape(value).map((inner) => `${key}.${inner}`) : [key])
}

describe('message tables', () => {
  it('hold the same keys in both languages, with the nested records', () => {
    expect(shape(messages.fr).sort()).toEqual(shape(messages.en).sort())
    expect(Object.keys(messages.en)).toHaveLength(61)
    expect(shape(messages.en)).toHaveLength(66)
    expect(messages.en).toHaveProperty([''], '')
    expect(Object.keys(messages.en.updateStatus)).toEqual(['checking', 'available', 'downloading', 'downloaded', 'not-available'])
    expect(messages.en).not.toHaveProperty('instagram')
    expect(messages.en).not.toHaveProperty('tiktok')
  })

  it.each<[string, string, Record<string, string> | undefined, string]>([
    ['en', 'text.1', undefined, 'Humanity needs you. Are you up to the task?'],
    ['fr', 'text.4', undefined, "N'échouez pas dans votre mission... ou vous en subirez les conséquences."],
    ['en', 'download_in_progress', undefined, 'Downloading... '],
    ['en', 'gameVersion', undefined, 'Game version:'],
    ['fr', 'launcherVersion', undefined, 'Version du lanceur:'],
    ['en', 'game_folder', { type: 'stable' }, 'Game folder (stable)'],
    ['fr', 'errorMessageVersion', { type: 'stable' }, 'Aucune version stable disponible !'],
    ['en', 'update_launcher', { version: '0.4.0' }, 'Update the launcher to 0.4.0'],
    ['fr', 'to_version_mode', { version: 'beta' }, 'Passer à la version beta'],
    ['fr', 'about_text.sectionLabel', undefined, 'Le Projet Vantorlix'],
    ['fr', 'updateStatus.not-available', undefined, 'Le lanceur est à jour'],
    ['fr', 'game_release_folder_description', undefined, 'Dossier d’installation de la version stable du jeu.'],
    ['en', 'instagram', undefined, 'instagram'],
    ['fr', 'tiktok', undefined, 'tiktok'],
  ])('in %s, %s reads as expected', (lang, key, args, text) => {
    locale.value = lang as typeof locale.value
    expect(args ? t(key, args) : t(key)).toBe(text)
  })

  it('fills {type} with the translated release word, as the pages do', () => {
    locale.value = 'fr'
    expect(t('errorMessageVersion', { type: t('release') })).toBe('Aucune version stable disponible !')
  })

  it.each(['en', 'fr'] as const)('gives five about paragraphs in %s, one blank line apart, nothing after the last', (lang) => {
    locale.value = lang
    const text = t('about_text.paragraphs')
    const paragraphs = text.split('\n\n')
    expect(paragraphs).toHaveLength(5)
    expect(paragraphs.every((p) => p.length > 0 && !p.includes('\n'))).toBe(true)
    expect(text.endsWith('\n')).toBe(false)
    expect(text).toContain('Vantorlix')
  })

  it('switches every text with the locale, without falling back for French', () => {
    expect(t('play')).toBe('Run game')
    locale.value = 'fr'
    expect(t('play')).toBe('Jouer')
    for (const key of shape(messages.en).filter((k) => k !== '')) {
      expect(resolveMessage(messages.fr, key), key).toEqual(expect.any(String))
    }
  })
})

describe('message resolution', () => {
  const table = { 'a.b': 'flat', a: { b: 'nested', c: 'only nested' }, x: 'plain' }
  it.each([
    ['a.b', 'nested'],
    ['a.c', 'only nested'],
    ['x', 'plain'],
    ['a.d', null],
    ['x.y', null],
  ])('%s resolves to %j', (key, expected) => {
    expect(resolveMessage(table, key)).toEqual(expected)
  })

  it('finds a whole dotted key when no record of its first part exists', () => {
    expect(resolveMessage({ 'text.1': 'tagline' }, 'text.1')).toBe('tagline')
  })
})

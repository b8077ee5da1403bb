import { describe, expect, it } from 'vitest'
import { createI18n } from 'vue-i18n'
import { messages, resolveMessage } from '@/i18n'
import { compileMessages } from '../messages'

// Every key of a table as the screens ask for it: nested tables by dotted paths, flat keys whole.
function keysOf(table: object, prefix = ''): string[] {
  return Object.entries(table).flatMap(([key, value]) =>
    typeof value === 'object' && value !== null ? keysOf(value as object, `${prefix}${key}.`) : [`${prefix}${key}`],
  )
}

function translator(tables: Record<string, unknown>) {
  return createI18n({
    legacy: false,
    locale: 'en',
    fallbackLocale: 'en',
    messages: tables as typeof messages,
    messageResolver: resolveMessage as (obj: unknown, path: string) => null,
    missingWarn: false,
    fallbackWarn: false,
  }).global
}

describe('the compiled message tables', () => {
  const source = translator(messages)
  const compiled = translator({ en: compileMessages(messages.en, 'en'), fr: compileMessages(messages.fr, 'fr') })
  const named = { type: 'stable', version: '1.2.3', count: 2 }

  it.each(['en', 'fr'] as const)('give every %s text as its source does, placeholders filled', (locale) => {
    source.locale.value = locale
    compiled.locale.value = locale
    const keys = keysOf(messages[locale])
    expect(keys.length).toBeGreaterThan(30)
    for (const key of keys) expect([key, compiled.t(key, named)]).toEqual([key, source.t(key, named)])
  })

  it('refuse a text the message syntax cannot read, naming its key', () => {
    expect(() => compileMessages({ broken: 'Version {type' }, 'en')).toThrow(/message "en.broken"/)
  })
})

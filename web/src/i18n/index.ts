import { createI18n } from 'vue-i18n'
import en from './en'
import fr from './fr'

export const messages = { en, fr }

type MessageRecord = { [key: string]: unknown }

// Keys are read as dotted paths first; keys that themselves contain a dot ("text.1") are then looked up whole.
export function resolveMessage(table: unknown, key: string): unknown {
  if (typeof table !== 'object' || table === null) return null
  let node: unknown = table
  for (const part of key.split('.')) {
    if (typeof node !== 'object' || node === null || !Object.hasOwn(node, part)) {
      node = undefined
      break
    }
    node = (node as MessageRecord)[part]
  }
  if (node !== undefined) return node
  return Object.hasOwn(table, key) ? (table as MessageRecord)[key] : null
}

export const i18n = createI18n({
  legacy: false,
  globalInjection: true,
  locale: 'en',
  fallbackLocale: 'en',
  messages,
  messageResolver: resolveMessage as (obj: unknown, path: string) => null,
  missingWarn: false,
  fallbackWarn: false,
})

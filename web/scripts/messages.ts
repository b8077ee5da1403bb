import { baseCompile } from '@intlify/message-compiler'

// The message tables reach the page already compiled, as the message library's compiler would turn each text
// into its syntax tree when it is first shown, so the page carries no compiler: parsing and running it was a
// noticeable part of the start.
export function compileMessages(node: unknown, path: string): unknown {
  if (typeof node === 'string') {
    return baseCompile(node, {
      jit: true,
      location: false,
      onError: (error) => {
        throw new Error(`message "${path}" does not compile: ${error.message}`)
      },
    }).ast
  }
  if (Array.isArray(node)) return node.map((item, i) => compileMessages(item, `${path}.${i}`))
  if (typeof node === 'object' && node !== null) {
    const entries = Object.entries(node).map(([key, value]) => [key, compileMessages(value, `${path}.${key}`)])
    return Object.fromEntries(entries)
  }
  return node
}

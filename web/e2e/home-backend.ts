// Holds a command of the in-page fake back end unanswered, so that a test can send events while it runs and
// then settle it. Builds on fake-backend.ts: a held answer is a promise that the fake hands back as it is.
import type { Page } from 'playwright-core'

interface Held {
  resolve(value: unknown): void
  reject(error: unknown): void
}

type WithHeld = Window & {
  __fakeBackend: { setAnswer(cmd: string, value: unknown): void }
  __held?: Record<string, Held>
}

/** Every later invoke of `cmd` stays pending until `releaseCommand`. */
export function holdCommand(page: Page, cmd: string): Promise<void> {
  return page.evaluate((c) => {
    const w = window as unknown as WithHeld
    const held = (w.__held ??= {})
    w.__fakeBackend.setAnswer(c, new Promise((resolve, reject) => (held[c] = { resolve, reject })))
  }, cmd)
}

/** Answers the held invokes of `cmd` with `value`; later invokes get it at once. */
export function releaseCommand(page: Page, cmd: string, value: unknown): Promise<void> {
  return page.evaluate(([c, v]) => {
    const w = window as unknown as WithHeld
    const held = w.__held?.[c as string]
    if (!held) throw new Error(`${String(c)} is not held`)
    held.resolve(v)
    w.__fakeBackend.setAnswer(c as string, v)
  }, [cmd, value] as const)
}

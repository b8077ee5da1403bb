import { afterEach, vi } from 'vitest'
import { fake } from './fakeNative'

vi.mock('@/native', async () => (await import('./fakeNative')).fakeNativeModule)

afterEach(() => {
  fake.reset()
})

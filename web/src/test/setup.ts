import { afterEach, vi } from 'vitest'
import { fake } from './fakeNative'

vi.mock('@/native', () => import('./fakeNative'))

afterEach(() => {
  fake.reset()
})

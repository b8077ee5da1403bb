import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { defineComponent, h } from 'vue'
import { flushPromises, mount } from '@vue/test-utils'
import { fake } from '@/test/fakeNative'
import { useNetworkStatus } from '@/composables/useNetworkStatus'
import { createSession } from '@/session'

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
})

async function withMessages(period?: number) {
  const { useRandomMessages } = await import('@/composables/useRandomMessages')
  let state!: ReturnType<typeof useRandomMessages>
  const wrapper = mount(defineComponent({
    setup() {
      state = period === undefined ? useRandomMessages() : useRandomMessages(period)
      return () => h('p', state.currentMessage.value)
    },
  }))
  await flushPromises()
  return { wrapper, state }
}

describe('taglines', () => {
  it('start at the first key and move on every 7 s, wrapping around', async () => {
    const { wrapper, state } = await withMessages()
    const seen = [state.currentMessage.value]
    for (let i = 0; i < 5; i++) {
      await vi.advanceTimersByTimeAsync(7000)
      seen.push(state.currentMessage.value)
    }
    expect(seen).toEqual(['text.1', 'text.2', 'text.3', 'text.4', 'text.1', 'text.2'])
    expect(fake.callsOf('get_random_messages')).toEqual([{}])
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })

  it('stay empty for good when the keys cannot be loaded', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    fake.fail('get_random_messages', 'boom')
    const { state } = await withMessages()
    await vi.advanceTimersByTimeAsync(21000)
    expect(state.currentMessage.value).toBe('')
    expect(error).toHaveBeenCalledWith('Failed to load messages:', 'boom')
  })

  it('are loaded by each instance, each starting at the first key', async () => {
    const first = await withMessages()
    await vi.advanceTimersByTimeAsync(7000)
    const second = await withMessages()
    expect([first.state.currentMessage.value, second.state.currentMessage.value]).toEqual(['text.2', 'text.1'])
    expect(fake.callsOf('get_random_messages')).toHaveLength(2)
  })

  it('start no timer when the component is gone before the keys arrive', async () => {
    let answer: (keys: string[]) => void = () => undefined
    fake.handle('get_random_messages', () => new Promise((resolve) => (answer = resolve)))
    const { wrapper } = await withMessages()
    wrapper.unmount()
    answer(['text.1'])
    await flushPromises()
    expect(vi.getTimerCount()).toBe(0)
  })
})

describe('useInterval', () => {
  it('calls its function every period while the component is mounted', async () => {
    const { useInterval } = await import('@/composables/useInterval')
    const fn = vi.fn()
    const wrapper = mount(defineComponent({
      setup() {
        useInterval(fn, 1000)
        return () => h('i')
      },
    }))
    await vi.advanceTimersByTimeAsync(3500)
    expect(fn).toHaveBeenCalledTimes(3)
    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(5000)
    expect(fn).toHaveBeenCalledTimes(3)
  })
})

describe('connectivity poll', () => {
  it('is started once, at the first period asked, whatever later callers ask', async () => {
    const session = createSession()
    const { isOnline } = useNetworkStatus(undefined, session)
    expect(isOnline.value).toBe(true)
    expect(useNetworkStatus(1000, session).isOnline).toBe(isOnline)
    expect(fake.callsOf('has_internet_access')).toEqual([{}])
    await vi.advanceTimersByTimeAsync(4999)
    expect(fake.callsOf('has_internet_access')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(fake.callsOf('has_internet_access')).toHaveLength(2)
    await vi.advanceTimersByTimeAsync(10000)
    expect(fake.callsOf('has_internet_access')).toHaveLength(4)
  })

  it('follows each answer, counts a rejection as offline and stops at unload', async () => {
    fake.handle('has_internet_access', () => false)
    const { isOnline } = useNetworkStatus(undefined, createSession())
    await flushPromises()
    expect(isOnline.value).toBe(false)
    fake.handle('has_internet_access', () => true)
    await vi.advanceTimersByTimeAsync(5000)
    expect(isOnline.value).toBe(true)
    fake.fail('has_internet_access', 'never happens')
    await vi.advanceTimersByTimeAsync(5000)
    expect(isOnline.value).toBe(false)

    window.dispatchEvent(new Event('beforeunload'))
    const probes = fake.callsOf('has_internet_access').length
    await vi.advanceTimersByTimeAsync(20000)
    expect(fake.callsOf('has_internet_access')).toHaveLength(probes)
  })
})


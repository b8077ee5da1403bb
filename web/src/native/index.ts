// The script half of the native framework: the only module of the interface that talks to the native side.
// Every operation (./wrappers.ts) is a thin typed call of the bridge's `invoke`; unit tests replace this whole
// module with a recording fake built from the same wrappers.

import { nativeWrappers, type NativeBridge } from './wrappers'

export type { CommandAnswer, CommandArgs, CommandName, Commands, EventName, EventPayload, Events } from './commands'
export type { NativeBridge, NativeMessage, Store, UnlistenFn } from './wrappers'

declare global {
  interface Window {
    __VANTORLIX__?: NativeBridge
  }
}

function bridge(): NativeBridge {
  const found = window.__VANTORLIX__
  if (!found) throw new Error('native bridge is not installed')
  return found
}

export const {
  invoke,
  listen,
  minimize,
  close,
  startDragging,
  appDataDir,
  getVersion,
  load,
  openUrl,
  exists,
  open,
  sep,
} = nativeWrappers(bridge)

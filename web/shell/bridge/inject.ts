// The injected script's entry: the shell runs it at document start.
import { installHostBridge, type BridgeWindow } from './hostBridge'

installHostBridge(window as unknown as BridgeWindow)

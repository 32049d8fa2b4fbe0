// The host's own commands.
import { invoke } from './host'

export interface DataRootInfo {
  path: string
  existed: boolean
  created: boolean
  isDirectory: boolean
  empty: boolean
  hasOriginals: boolean
  markerJson: string | null
}

export interface DiskSpaceInfo {
  probedPath: string
  totalBytes: number
  availableBytes: number
}

/** Checks (and with createIfMissing creates) a library folder and grants the page access to it. */
export function prepareDataRoot(path: string, createIfMissing: boolean): Promise<DataRootInfo> {
  return invoke<DataRootInfo>('prepare_data_root', { path, createIfMissing })
}

/** Size and free space of the disk holding the path (or its nearest existing folder). */
export function diskSpace(path: string): Promise<DiskSpaceInfo> {
  return invoke<DiskSpaceInfo>('disk_space', { path })
}

/** Opens the system print dialog for the page; answers before the dialog closes. */
export async function printSystem(): Promise<void> {
  await invoke<null>('print_system')
}

/** Acknowledges the close request with this number. */
export async function ackCloseRequest(seq: number): Promise<void> {
  await invoke<null>('ack_close_request', { seq })
}

export async function quitApp(): Promise<void> {
  await invoke<null>('quit_app')
}

// Shard folders of Originals made during this page's life: saves one
// make-directory call per write. Emptied when the library folder changes.
export const madeShardFolders = new Set<string>()

export function clearShardCache(): void {
  madeShardFolders.clear()
}

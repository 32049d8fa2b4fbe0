// Close requests belong to the start-up gate until the main window listens for
// them itself. The gate provides this hand-over; `App` calls it once its own
// "app-exit-requested" subscription is in place, so no request falls between.
import { inject, type InjectionKey } from 'vue'

export const EXIT_HANDOVER_KEY: InjectionKey<() => void> = Symbol('exit-handover')

/** The gate's hand-over, or a no-op when there is no gate above (tests, previews). */
export function useExitHandover(): () => void {
  return inject(EXIT_HANDOVER_KEY, () => {})
}

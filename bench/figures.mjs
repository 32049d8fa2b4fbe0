// Printing helpers shared by the benchmarks: the load average the figures were
// taken under, and a figure beside its goal.
import { readFileSync } from 'node:fs'

/** The 1, 5 and 15 minute load averages, as /proc/loadavg gives them. */
export const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')

/**
 * `text` followed by its goal: `limit` is the most (or with `atLeast` the
 * least) that meets it; `value` is the figure compared.
 */
export function withGoal(text, value, limit, unit = '', { atLeast = false } = {}) {
  const met = atLeast ? value >= limit : value <= limit
  return `${text} (goal ${atLeast ? '≥' : '≤'} ${limit}${unit}${met ? '' : ', missed'})`
}

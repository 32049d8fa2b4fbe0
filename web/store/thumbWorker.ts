// Makes thumbnails off the page's thread, so that long imports keep the page responsive.
import { serveJobs } from './jobWorker'
import { encodeThumbnail, type ThumbEncodeOptions } from './thumbCodec'

export interface ThumbJob {
  blob: Blob
  opts: ThumbEncodeOptions
}

serveJobs<ThumbJob, Blob>((job) => encodeThumbnail(job.blob, job.opts))

// Builds the slideshow's display copies off the page's thread.
import { serveJobs } from '../store'
import { makeHdBlob, type HdJob, type HdResult } from './hdEncode'

serveJobs<HdJob, HdResult>(makeHdBlob)

import { createApp, h } from 'vue'
import { App, installErrorLog, logFailure } from './app'
import { DataRootGate } from './gate'
import { installContextMenuGuard } from './photos'
import { installDialogFocus } from './ui'
import './styles/main.css'

installContextMenuGuard(document)
installDialogFocus(document)
// The gate binds the library folder first and then shows the main window.
const app = createApp({ render: () => h(DataRootGate, { logFailure }, { default: () => h(App) }) })
installErrorLog(app)
app.mount('#app')

import { createApp } from 'vue'
import { ackCloseRequest, listen, quitApp } from './shell'
import App from './app/App.vue'
import './styles/main.css'

// Until the main window owns the close path, every close request is
// acknowledged and ends the program, so a window can always be closed.
void listen<number>('app-exit-requested', (seq) => {
  void ackCloseRequest(seq)
  void quitApp()
})

createApp(App).mount('#app')

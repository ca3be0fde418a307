// Installs the fake core in a browser page before the application's own script runs. The page's
// init script puts the script record in `window.__ORVO_FAKE_SCRIPT__`; tests drive `window.__fakeCore`.
import { installFakeCore, type FakeCore, type FakeCoreScript } from './fakeCore';

declare global {
  interface Window {
    __ORVO_FAKE_SCRIPT__?: FakeCoreScript;
    __fakeCore?: FakeCore;
  }
}

window.__fakeCore = installFakeCore(window.__ORVO_FAKE_SCRIPT__ ?? {});

// The main window's application: shows the window, boots the stores, keeps the theme, and renders the
// intro and then the shell, with the overlays and the toaster mounted throughout.
import { useEffect, useLayoutEffect, useState } from 'react';
import type { CommandResult } from '../commands';
import { invoke, isDesktopApp, OPEN_CHAT_EVENT, subscribe } from '../ipc';
import { windowOps } from '../shell';
import { watchAvatarActivity } from './avatarMood';
import { useBootProgress } from '../stores/boot';
import { useRouter } from '../stores/router';
import { useSettings } from '../stores/settings';
import { applyTheme, prefersReducedMotion, watchSystemPreferences } from '../theme';
import { ApprovalDialog } from '../approvals/ApprovalDialog';
import { AlarmHost } from '../automations/AlarmHost';
import { AppShell } from './AppShell';
import { IntroScreen } from './IntroScreen';
import { Toaster } from './Toaster';
import { VoiceHost } from '../voice/VoiceHost';
import { useUpdateNotifier } from './updateNotifier';

// The window starts hidden, and a hidden web view is given no animation frames: waiting for one would
// leave the window hidden for good, so a hidden page shows it at once.
function showMainWindow(): void {
  const show = () => {
    windowOps.show().catch(() => {});
    windowOps.setFocus().catch(() => {});
  };
  if (document.visibilityState === 'hidden') show();
  else requestAnimationFrame(show);
}

interface AppProps {
  /** `app_info` asked before this chunk loaded; asked here when absent. */
  startInfo?: Promise<CommandResult<'app_info'>>;
}

export function App({ startInfo }: AppProps) {
  const settings = useSettings((s) => s.settings);
  const loaded = useSettings((s) => s.loaded);
  const [phase, setPhase] = useState<'startup' | 'app'>('startup');
  const [coverMs, setCoverMs] = useState(350);

  // Shown as soon as the intro is in the document, without waiting for the passive effects to run.
  useLayoutEffect(() => {
    if (!isDesktopApp()) return;
    (startInfo ?? invoke('app_info'))
      .then((info) => {
        if (info?.startHidden !== true) showMainWindow();
      })
      .catch(() => showMainWindow());
    // Once, for the first render: the prop is the answer asked at start.
  }, []);

  useEffect(() => {
    void useBootProgress.getState().start();
    const offOpenChat = subscribe<{ conversationId?: string }>(OPEN_CHAT_EVENT, (payload) => {
      if (payload?.conversationId) useRouter.getState().go({ name: 'chat', conversationId: payload.conversationId });
    });
    const offPrefs = watchSystemPreferences(() => applyTheme(useSettings.getState().settings));
    const offActivity = watchAvatarActivity(() => Number(useSettings.getState().settings.sleepAfterMinutes));
    return () => {
      offOpenChat();
      offPrefs();
      offActivity();
    };
  }, []);

  useEffect(() => applyTheme(settings), [settings]);
  useUpdateNotifier();

  const reduced = prefersReducedMotion(settings);
  return (
    <>
      {phase === 'startup' ? (
        <IntroScreen
          mode={loaded ? settings.startup.animation : null}
          profileName={settings.profile.name}
          reducedMotion={reduced}
          sounds={loaded && settings.notifications.sounds}
          onEnd={(handedOver) => {
            setCoverMs(handedOver && !reduced ? 450 : 350);
            setPhase('app');
          }}
        />
      ) : (
        <AppShell coverMs={coverMs} />
      )}
      <ApprovalDialog />
      <AlarmHost shown={phase === 'app'} />
      {isDesktopApp() && <VoiceHost />}
      <Toaster />
    </>
  );
}

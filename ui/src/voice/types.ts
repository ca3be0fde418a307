// Voice records as the core sends them.

export interface WakeStatus {
  mode?: string;
  listening: boolean;
  suspended: boolean;
  phraseReady: boolean;
  message?: string | null;
}

/** An offline speech model, as `whisper_status` lists it. */
export interface ModelStatus {
  id: string;
  installed: boolean;
  sizeMb: number;
  recommended?: boolean;
}

export interface SpeechStatus {
  binaryInstalled: boolean;
  /** Whether the offline engine can run here: its runtime is in place or can be downloaded. */
  runtimeAvailable: boolean;
  models: ModelStatus[];
}

/** A voice of the system's own speech. */
export interface SystemVoice {
  id: string;
  name: string;
  language: string;
  gender: string | null;
}

/** A voice of the ElevenLabs account. */
export interface ElevenVoice {
  voiceId: string;
  name: string;
  category: string | null;
  labels: Record<string, string>;
  previewUrl?: string | null;
}

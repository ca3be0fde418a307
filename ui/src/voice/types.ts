// Voice records as the core sends them.

export interface WakeStatus {
  mode?: string;
  listening: boolean;
  suspended: boolean;
  phraseReady: boolean;
  message?: string | null;
}

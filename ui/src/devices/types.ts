// The records of remote control as the devices screen reads them.

/** One display of a paired PC, as checked values. */
export interface MonitorDesc {
  index: number;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scaleFactor: number;
  primary: boolean;
}

/** A PC this one may control, as the core lists it. */
export interface PairedDevice {
  id: string;
  name: string;
  /** A host and a port joined by a colon. */
  address: string;
  online: boolean;
  lastSeen?: string | null;
  pairedAt?: string;
  monitors: MonitorDesc[];
  os?: string | null;
}

/** A PC that answered the network search. */
export interface DiscoveredDevice {
  id: string;
  name: string;
  address: string;
  pairingOpen: boolean;
  paired: boolean;
}

/** This PC as a remote agent. */
export interface AgentStatus {
  enabled?: boolean;
  running: boolean;
  name: string;
  port?: number;
  /** Each a host and a port joined by a colon. */
  addresses: string[];
  pairingCode: string | null;
  pairingExpiresAt: string | null;
  controllers: string[];
  connected: string | null;
  message?: string | null;
}

/** What a paired PC says about itself when tested; it comes from the other PC, so nothing in it is trusted. */
export interface DeviceTestAnswer {
  os?: unknown;
  osVersion?: unknown;
  monitors?: unknown;
}

export interface ScreenshotAnswer {
  mimeType?: unknown;
  image?: unknown;
}

import type { ResourceValue, SourceMapsOption } from '../index';

/** Where OTLP profiles go: `POST <endpoint>/v1development/profiles`, or `url` as is. */
export interface OtlpTargetOptions {
  /** The full URL (default: `OTEL_EXPORTER_OTLP_PROFILES_ENDPOINT`). */
  url?: string;
  /** A base URL the path is added to (default: `OTEL_EXPORTER_OTLP_ENDPOINT`). */
  endpoint?: string;
  /** Request headers, over `OTEL_EXPORTER_OTLP_[PROFILES_]HEADERS`. */
  headers?: Record<string, string>;
  /** Per request (default `OTEL_EXPORTER_OTLP_[PROFILES_]TIMEOUT`, else 10000). */
  timeoutMillis?: number;
  /** Default `OTEL_EXPORTER_OTLP_[PROFILES_]COMPRESSION`, else `'gzip'`. */
  compression?: 'gzip' | 'none';
}

/** A Pyroscope server (or a service that takes pushed pprof at `/ingest`). */
export interface PyroscopeTargetOptions {
  serverAddress: string;
  appName: string;
  /** Added to the application name as `app{key=value,...}`. */
  tags?: Record<string, string>;
  /** Sent as `Authorization: Bearer …`; else basic authorization when both of the next are given. */
  authToken?: string;
  basicAuthUser?: string;
  basicAuthPassword?: string;
  /** Sent as `X-Scope-OrgID`. */
  tenantID?: string;
  /** Per request (default 10000). */
  timeoutMillis?: number;
}

export interface ExporterOptions {
  /** OTLP/HTTP target; on when given or when the environment names an endpoint. */
  otlp?: OtlpTargetOptions;
  pyroscope?: PyroscopeTargetOptions;
  /** The exporter's own CPU profiler (default on, every 10000 µs); `false`: none. */
  cpu?: boolean | { samplingIntervalMicroseconds?: number };
  /** Heap sampling (default off; `true`: every 524288 bytes). */
  heap?: boolean | { sampleIntervalBytes?: number };
  /** How often a period is collected and sent (default 10000). */
  intervalMillis?: number;
  /** Periods each target holds while it cannot send (default 8); the oldest is dropped first. */
  maxQueuedPeriods?: number;
  /** Sends of one period before it is given up (default 6). */
  maxAttempts?: number;
  /** The first retry's backoff; doubled at each retry, with jitter (default 1000). */
  retryBaseMillis?: number;
  /** OTLP resource attributes; see `NativeOtlpOptions.resource`. */
  resource?: Record<string, ResourceValue>;
  sourceMaps?: SourceMapsOption;
}

/** Counters of one target. */
export interface DeliveryStats {
  sent: number;
  /** Pushed out of a full queue, or left at shutdown. */
  dropped: number;
  /** Refused with a status that is not retried (400, 413, ...). */
  rejected: number;
  /** Given up after `maxAttempts`. */
  failed: number;
  retries: number;
  queued: number;
}

export interface ExporterStats {
  periods: number;
  /** Periods whose collection failed. */
  collectErrors: number;
  /** Time the exporter spent on the calling thread's loop, in all. */
  mainThreadMillis: number;
  targets: { otlp?: DeliveryStats; pyroscope?: DeliveryStats };
}

export interface Exporter {
  /** Collects and sends a period now; resolves when every target has sent or dropped what it holds. */
  forceFlush(): Promise<void>;
  /** Stops what it started after sending the last period; resolves when done. */
  shutdown(): Promise<void>;
  stats(): ExporterStats;
}

/** Starts profiling and exporting; bad options throw a `TypeError` before anything starts. */
export function startExporter(options?: ExporterOptions): Exporter;

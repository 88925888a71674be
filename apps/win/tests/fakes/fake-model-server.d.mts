export type LoggedRequest = { method: string; path: string; body: any; at: number };
export type Fault = { delayMs?: number; status?: number; redirectTo?: string; hang?: boolean };
export type FakeModel = { name: string; size?: number; digest?: string; modified_at?: string };

export type FakeModelServer = {
  port: number;
  origin: string;
  log: LoggedRequest[];
  requests(path: string): LoggedRequest[];
  setFault(path: string, fault: Fault): void;
  clearFaults(): void;
  setModels(models: FakeModel[]): void;
  setReply(reply: (kind: 'chat' | 'generate', body: any) => string): void;
  close(): Promise<void>;
};

export function startFakeModelServer(options?: {
  port?: number;
  chunkBytes?: number;
  chunkPauseMs?: number;
  models?: FakeModel[];
  reply?: (kind: 'chat' | 'generate', body: any) => string;
  pullSteps?: Array<Record<string, unknown>>;
}): Promise<FakeModelServer>;

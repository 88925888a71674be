/** Every page operation that can fail returns one of these instead of throwing. */
export type AppError = {
  code: string;
  message: string;
  provider?: string;
  retryable?: boolean;
};

export type Result<T> = { ok: true; value: T } | { ok: false; error: AppError };

export const ok = <T>(value: T): Result<T> => ({ ok: true, value });

export const err = <T = never>(code: string, message: string): Result<T> => ({
  ok: false,
  error: { code, message },
});

/** Turns a failed result into a thrown error; only for query functions of the query cache. */
export function orThrow<T>(result: Result<T>): T {
  if (result.ok) return result.value;
  throw new Error(result.error.message);
}

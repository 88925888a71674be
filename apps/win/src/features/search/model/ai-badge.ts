import { setupFailureText, type OllamaSetup } from '../../ai';

export type Badge = { colour: 'grey' | 'emerald' | 'red'; pulsing: boolean; tooltip: string };

/** The header badge from the local model's set-up state; null before the first check has answered. */
export function aiBadge(setup: OllamaSetup | null): Badge {
  if (!setup) return { colour: 'grey', pulsing: false, tooltip: 'AI: checking...' };
  switch (setup.state) {
    case 'downloading_runtime':
    case 'pulling':
      return { colour: 'emerald', pulsing: true, tooltip: `Setting up AI... ${setup.progress}%` };
    case 'download_error':
    case 'pull_error':
      return { colour: 'red', pulsing: false, tooltip: setupFailureText(setup.errorMessage) ?? `AI setup failed: ${setup.errorMessage}` };
    case 'ready':
      return { colour: 'emerald', pulsing: false, tooltip: 'AI ready' };
    default:
      return { colour: 'grey', pulsing: false, tooltip: 'AI not available' };
  }
}

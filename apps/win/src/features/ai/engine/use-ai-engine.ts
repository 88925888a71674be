import { useMemo } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useSettingsStore } from '../../../stores/settings-store';
import { engineState, engineTasks, type EngineState, type EngineTasks } from './engine';

/** The engine for views: availability, model and the bound tasks, re-rendered when AI settings or status change. */
export function useAiEngine(): EngineState & EngineTasks {
  const fields = useSettingsStore(useShallow((s) => ({ aiSettings: s.aiSettings, aiStatus: s.aiStatus })));
  return useMemo(() => {
    const state = engineState(fields);
    return { ...state, ...engineTasks(state) };
  }, [fields]);
}

import { blobDatabase } from '../../../lib/storage/blob-databases';
import { persistSlice } from '../../../lib/storage/persistence';
import { parseRules, type FilterRule } from '../model/rule';
import { useRulesStore } from '../stores/rules-store';
import { parseTemplates, useTemplatesStore, type Template } from '../stores/templates-store';

/** Restores the filter rules once from "dorv-filters" and writes them back 1 s after each change. */
export const persistRules = (db = blobDatabase<FilterRule[]>('filters')) =>
  persistSlice(
    useRulesStore,
    db,
    (s) => s.rules,
    (s) => s.rules,
    (stored) => {
      const rules = parseRules(stored);
      if (rules) useRulesStore.getState().setRules(rules);
    },
  );

/** Restores the templates once from "dorv-templates" and writes them back 1 s after each change. */
export const persistTemplates = (db = blobDatabase<Template[]>('templates')) =>
  persistSlice(
    useTemplatesStore,
    db,
    (s) => s.templates,
    (s) => s.templates,
    (stored) => {
      const templates = parseTemplates(stored);
      if (templates) useTemplatesStore.getState().setTemplates(templates);
    },
  );

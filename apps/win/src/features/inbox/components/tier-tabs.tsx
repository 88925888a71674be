import { useEffect, useRef, useState, type TouchEvent } from 'react';
import { useNavigate } from 'react-router';
import { Icon } from '../../../components/icons';
import { isDesktopShell } from '../../../lib/bridge';
import { native } from '../../../lib/native-commands';
import { useInboxStore } from '../../../stores/inbox-store';
import { useSettingsStore } from '../../../stores/settings-store';
import type { TierTabId } from '../model/list-pipeline';
import { LOCKED_TAB_TOOLTIP, swipeTarget, tabCounts, tierTabs, type TierTab } from '../model/tier-tabs';
import { T } from '../texts';

const TOOLTIP_MS = 2_200;
const SWIPE_MIN_X = 50;
const SWIPE_MAX_Y = 100;

type TierTabsProps = { addresses: number; active: TierTabId; onChange(tab: TierTabId): void };

/** The security-tier tabs above the inbox list, with their lock, dismiss and restore rules. */
export function TierTabs({ addresses, active, onChange }: TierTabsProps) {
  const blueTabDismissed = useSettingsStore((s) => s.blueTabDismissed);
  const greenTabDismissed = useSettingsStore((s) => s.greenTabDismissed);
  const messages = useInboxStore((s) => s.messages);
  const [tooltip, setTooltip] = useState<TierTabId | null>(null);
  const touch = useRef<{ x: number; y: number } | null>(null);
  const tabs = tierTabs(addresses, { blueTabDismissed, greenTabDismissed });
  const shown = tabs.filter((t) => !t.hidden);

  useEffect(() => {
    if (!tooltip) return;
    const timer = setTimeout(() => setTooltip(null), TOOLTIP_MS);
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setTooltip(null);
    document.addEventListener('keydown', onKey);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('keydown', onKey);
    };
  }, [tooltip]);

  const choose = (tab: TierTab) => {
    if (tab.locked) {
      setTooltip((t) => (t === tab.id ? null : tab.id));
      return;
    }
    if (tab.id === active) return;
    onChange(tab.id);
    if (isDesktopShell()) void native.getInboxByTier(tab.id === 'gray' ? null : tab.id).catch(() => undefined);
  };
  const setDismissed = (id: TierTabId, value: boolean) => {
    const s = useSettingsStore.getState();
    if (id === 'blue') s.setBlueTabDismissed(value);
    if (id === 'green') s.setGreenTabDismissed(value);
    if (value && id === active) onChange('gray');
  };

  const anyDot = shown.some((t) => t.dismissed && t.id !== active);
  const hint = anyDot ? T.tapDotToRestore : addresses >= 3 ? T.allTiersActive : T.hoverToDismiss;
  const unlocked = shown.filter((t) => !t.locked && !t.dismissed);

  const onTouchStart = (e: TouchEvent) => {
    const p = e.touches[0];
    touch.current = p ? { x: p.clientX, y: p.clientY } : null;
  };
  const onTouchEnd = (e: TouchEvent) => {
    const start = touch.current;
    const p = e.changedTouches[0];
    touch.current = null;
    if (!start || !p) return;
    const dx = p.clientX - start.x;
    if (Math.abs(dx) > SWIPE_MIN_X && Math.abs(p.clientY - start.y) < SWIPE_MAX_Y) {
      const next = swipeTarget(shown, active, dx < 0 ? 1 : -1);
      if (next !== active) onChange(next);
    }
  };

  return (
    <div className="shrink-0 border-b border-line px-4 pt-3" onTouchStart={onTouchStart} onTouchEnd={onTouchEnd}>
      <div role="tablist" aria-label="Security tiers" className="flex items-end gap-1">
        {shown.map((tab) =>
          tab.dismissed && tab.id !== active ? (
            <button
              key={tab.id}
              type="button"
              aria-label={`Restore ${tab.label} tab`}
              title="Tap to restore"
              onClick={() => setDismissed(tab.id, false)}
              className="mb-3 h-3 w-3 rounded-full border-0 p-0"
              style={{ background: tab.color }}
            />
          ) : (
            <TabButton key={tab.id} tab={tab} active={tab.id === active} messages={messages} onChoose={choose} onDismiss={() => setDismissed(tab.id, true)} tooltip={tooltip === tab.id} onTooltipClose={() => setTooltip(null)} />
          ),
        )}
        <span className="mb-2 ml-auto text-[0.7rem] uppercase tracking-wider text-muted">{hint}</span>
      </div>
      {unlocked.length > 1 && (
        <div aria-hidden className="flex justify-center gap-1 py-1 sm:hidden">
          {unlocked.map((t) => (
            <span key={t.id} className={`h-1.5 rounded-full ${t.id === active ? 'w-4' : 'w-1.5'}`} style={{ background: t.id === active ? t.color : t.dimColor }} />
          ))}
        </div>
      )}
    </div>
  );
}

type TabButtonProps = {
  tab: TierTab;
  active: boolean;
  messages: Parameters<typeof tabCounts>[0];
  tooltip: boolean;
  onChoose(tab: TierTab): void;
  onDismiss(): void;
  onTooltipClose(): void;
};

function TabButton({ tab, active, messages, tooltip, onChoose, onDismiss, onTooltipClose }: TabButtonProps) {
  const counts = active ? tabCounts(messages, tab.id) : null;
  const name = tab.locked ? `${tab.label} — connect ${tab.requiredAddresses} addresses to unlock` : tab.label;
  return (
    <div className="group relative">
      <button
        type="button"
        role="tab"
        aria-selected={active}
        aria-label={name}
        onClick={() => onChoose(tab)}
        className={`flex items-center gap-2 rounded-none rounded-t-lg border-0 border-b-[3px] bg-transparent px-4 pb-2.5 pt-2 text-sm font-medium transition-colors ${
          active ? 'text-fg' : 'text-muted hover:text-fg'
        }`}
        style={{ borderBottomColor: active ? tab.color : 'transparent' }}
      >
        <span aria-hidden className="h-2 w-2 rounded-full" style={{ background: tab.locked ? tab.dimColor : tab.color }} />
        {tab.label}
        {tab.locked && (
          <span className="flex items-center gap-1 rounded-full bg-shell px-2 py-0.5 text-[0.7rem] text-muted">
            <Icon name="lock" size={11} />Unlock
          </span>
        )}
        {counts &&
          (counts.unread > 0 ? (
            <span className="font-mono text-xs" style={{ color: tab.color }}>
              {counts.unread} new
            </span>
          ) : (
            <span className="font-mono text-xs" style={{ color: '#64748b' }}>
              {counts.total}
            </span>
          ))}
      </button>
      {tab.locked && !tab.dismissed && (
        <button
          type="button"
          aria-label={`Dismiss ${tab.label}`}
          onClick={onDismiss}
          className="absolute -right-1 -top-1 hidden h-5 w-5 place-items-center rounded-full border border-line bg-surface p-0 text-xs leading-none text-muted group-hover:grid group-focus-within:grid"
        >
          ×
        </button>
      )}
      {tooltip && tab.id !== 'gray' && (
        <div
          role="tooltip"
          onClick={onTooltipClose}
          className="absolute left-0 top-full z-20 mt-1 w-64 rounded-lg bg-gray-900 px-3 py-2 text-xs text-white shadow-lg"
        >
          {LOCKED_TAB_TOOLTIP[tab.id]}
        </div>
      )}
    </div>
  );
}

/** "Add a 2nd address" for a user with one address on the gray tab, until dismissed. */
export function UpgradeBanner() {
  const navigate = useNavigate();
  return (
    <div className="mx-4 mt-3 flex items-center gap-3 rounded-xl border border-blue-200 bg-blue-50 px-4 py-2.5 text-sm text-blue-900 dark:border-blue-900 dark:bg-blue-950/50 dark:text-blue-100">
      <span aria-hidden className="h-2 w-2 rounded-full bg-blue-500" />
      <strong className="font-semibold">{T.upgradeTitle}</strong>
      <span className="text-blue-800/80 dark:text-blue-200/80">{T.upgradeBody}</span>
      <button type="button" className="ml-auto border-blue-300 bg-white text-blue-700 dark:border-blue-800 dark:bg-blue-900 dark:text-blue-100" onClick={() => void navigate('/app/settings')}>
        {T.upgradeAction}
      </button>
      <button
        type="button"
        aria-label={T.dismissUpgrade}
        onClick={() => useSettingsStore.getState().setBlueTabBannerDismissed(true)}
        className="border-0 bg-transparent px-1 text-lg leading-none text-blue-700/70 dark:text-blue-200/70"
      >
        ×
      </button>
    </div>
  );
}

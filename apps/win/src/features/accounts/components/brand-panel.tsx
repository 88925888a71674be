/** The product's side of the sign-in screens: its mark and what it does, in a few lines. */
export function BrandPanel() {
  return (
    <aside className="hidden flex-col justify-between bg-[#0f1d2a] p-10 text-slate-100 md:flex">
      <div className="flex items-center gap-3">
        <span className="grid size-10 place-items-center rounded-xl bg-emerald-500 text-lg font-extrabold text-[#0f1d2a]">D</span>
        <span className="text-xl font-semibold tracking-tight">Dorv</span>
      </div>
      <div className="max-w-sm">
        <h2 className="mb-3 text-3xl font-semibold leading-tight">Private mail that no single provider can read.</h2>
        <p className="text-slate-300">
          Dorv splits a private message into shares and sends each through a different one of your accounts. Your
          mail stays encrypted on this device.
        </p>
        <ul className="mt-6 space-y-2 text-sm text-slate-300">
          <li className="flex items-center gap-2">
            <span className="h-1 w-6 rounded bg-slate-500" aria-hidden="true" /> One address: regular mail
          </li>
          <li className="flex items-center gap-2">
            <span className="h-1 w-6 rounded bg-tier-blue" aria-hidden="true" /> Two addresses: secured
          </li>
          <li className="flex items-center gap-2">
            <span className="h-1 w-6 rounded bg-tier-green" aria-hidden="true" /> Three: secured and fault tolerant
          </li>
        </ul>
      </div>
      <p className="text-xs text-slate-400">OAuth sign-in · your password stays with your provider</p>
    </aside>
  );
}

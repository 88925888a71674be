import { useState } from 'react';
import { initialsOf, safePhotoUrl } from '../model/contact-form';

/** 32 px: the provider photo when it is https and loads, else the initials. */
export function ContactAvatar({ name, photoUrl }: { name: string; photoUrl?: string }) {
  const [failed, setFailed] = useState(false);
  const src = safePhotoUrl(photoUrl);
  if (src && !failed) return <img src={src} alt="" referrerPolicy="no-referrer" onError={() => setFailed(true)} className="h-8 w-8 shrink-0 rounded-full object-cover" />;
  return <span aria-hidden className="grid h-8 w-8 shrink-0 place-items-center rounded-full bg-emerald-500/15 text-xs font-semibold">{initialsOf(name)}</span>;
}

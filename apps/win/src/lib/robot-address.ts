/** Local parts of addresses that no person reads: no-reply boxes, bounce handlers, list robots. */
const ROBOT_LOCAL_PART = /^(?:mailer-daemon|postmaster|bounces?|listserv|majordomo|owner-.+|.+-request)$|no-?_?reply|do-?_?not-?_?reply/;

/** Whether a lower-cased address belongs to a program rather than a person: nobody to answer, add or invite there. */
export const isRobotAddress = (address: string): boolean => ROBOT_LOCAL_PART.test(address.split('@')[0] ?? '');

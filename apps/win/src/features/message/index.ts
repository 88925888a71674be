// What other code may import from the message feature. Everything else in this folder is private to it.
export {};

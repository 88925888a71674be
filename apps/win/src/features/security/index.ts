// What other code may import from the security feature. Everything else in this folder is private to it.
export {};

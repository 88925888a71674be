// What other code may import from the rules feature. Everything else in this folder is private to it.
export {};

// What other code may import from the ai feature. Everything else in this folder is private to it.
export {};

// What other code may import from the inbox feature. Everything else in this folder is private to it.
export {};

// What other code may import from the contacts feature. Everything else in this folder is private to it.
export {};

// What other code may import from the compose feature. Everything else in this folder is private to it.
export {};

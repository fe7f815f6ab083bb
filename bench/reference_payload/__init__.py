"""The reference payload of the benchmark: a stand-in for the payload archive that ships inside
the bootstrapper, with the same shape and realistic content (bench/make-reference-payload runs
it). file_set chooses and places the files, catalogues makes the front-end's data, pe_files
the executables, product_data gathers the product's data, archive packs and checks."""
